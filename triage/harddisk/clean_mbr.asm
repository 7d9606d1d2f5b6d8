; SPDX-License-Identifier: MIT
; Tessivar's master boot record: written on a cured hard disk whose own record a virus
; took without leaving a copy. It boots the active partition as DOS's record does.
;
; Memory map at boot, segment 0:
;
;   0000h +---------------------------+
;         | interrupt vectors, BIOS   |  the BIOS's; not touched
;         | data area                 |
;   0600h +---------------------------+
;         | this record, moved here   |  code, messages and the partition table; the
;   0800h +---------------------------+  entry handed over stays here
;         | (free, the stack grows    |
;         |  down into it)            |
;   7C00h +---------------------------+  SP starts here
;         | this record as loaded,    |  overwritten by the active partition's boot
;         | then the boot sector      |  sector, which gets control here
;   7E00h +---------------------------+
;
; The record leaves 7C00h first, because the boot sector it loads must run there. It
; reads the boot sector by the CHS address in the partition entry, as DOS's record does
; (every BIOS has INT 13h function 02h, and DOS's tables end partitions on cylinders,
; so every BIOS's translation agrees with them); when that read fails or gives no boot
; sector, by the entry's LBA through the INT 13h extensions (function 42h), which
; BIOSes since the mid-1990s have and whose translation may not agree with a modern
; table's CHS addresses. The disk signature and the partition table at 1B8h..1FDh are
; the disk's own: the cure puts the infected disk's bytes there, never these.
;
; Hand-over: DL = the boot drive, DS:SI = the active entry (at 07BEh..07FDh), as boot
; sectors of DOS and its successors expect.

%include "mbr_layout.inc"
%include "boot_common.inc"

        bits 16
        org  MBR_MEM_RELOCATED

; --- Head ---------------------------------------------------------------------
; A short jump over the record's data, where a boot sector keeps its parameter block:
; the first bytes of the packet make it none (0 bytes per sector), so the record never
; passes for a FAT volume's boot sector.
        jmp  short Start                ; EB 3C: the code starts at 3Eh
        nop
; The disk address packet of function 42h: 16 bytes, one sector to 0000:7C00h; the
; LBA is the active entry's, put in before the call.
Packet:
        db   0x10, 0                    ; its size, reserved
        dw   1                          ; sectors
        dw   MBR_MEM_BOOT_SECTOR, 0     ; buffer offset, segment
PacketLba:
        dd   0, 0                       ; the sector, 64 bits
BootDrive:
        db   0x80
Loaded:
        db   0                          ; a read gave a sector, whatever it held
MsgInvalidTable:
        db   "Partition table not valid.", 13, 10, 0
%if ($ - $$) > MBR_CODE
  %error "the record's head outgrew its space"
%endif
        times MBR_CODE - ($ - $$) db 0

; --- Code ---------------------------------------------------------------------
; Start: entered by the BIOS at 0000:7C00h (or 07C0:0000h), DL = boot drive. Until
; the far jump the code runs at 7C00h, so it uses no address of its own.
        assert_at MBR_CODE
Start:
        cli                             ; no interrupt while the stack moves
        xor  ax, ax
        mov  ss, ax
        mov  sp, MBR_MEM_BOOT_SECTOR
        mov  ds, ax
        mov  es, ax
        sti
        cld
        mov  si, MBR_MEM_BOOT_SECTOR
        mov  di, MBR_MEM_RELOCATED
        mov  cx, MBR_SIZE / 2
        rep  movsw
        jmp  0:Relocated

Relocated:
        ; Some BIOSes pass a diskette's number when they boot the hard disk.
        test dl, dl
        js   short .drive_known
        mov  dl, 0x80
.drive_known:
        mov  [BootDrive], dl

        ; Exactly one entry may be active; every other boot indicator is 00h.
        mov  si, PartitionTable
        xor  bp, bp                     ; the active entry, none yet
        mov  cx, 4
.entry:
        mov  al, [si]
        cmp  al, 0x80
        jne  short .inactive
        test bp, bp
        jnz  short InvalidTable
        mov  bp, si
        jmp  short .next_entry
.inactive:
        test al, al
        jnz  short InvalidTable
.next_entry:
        add  si, MBR_ENTRY_SIZE
        loop .entry
        test bp, bp
        jnz  short ReadActive

; The fatal ends: each shows its message, waits for a key and boots again. They sit
; among the code so that every jump to them is a short one, as an 8086 has.
NoActivePartition:
        mov  si, MsgNoActive
        jmp  short Fatal
InvalidTable:
        mov  si, MsgInvalidTable
        jmp  short Fatal
Unreadable:
        mov  si, MsgUnreadable
        jmp  short Fatal
NoBootSector:
        mov  si, MsgNoBootSector

; Fatal: shows the message at SI and the restart line, waits for a key, boots again.
; Call with: SI = ASCIIZ message; DS = 0 (jump here, do not call)
; Returns:   never
Fatal:
        call Print
        mov  si, MsgRestart
        call Print
        xor  ax, ax
        int  0x16
        int  0x19

ReadActive:
        mov  si, ReadByChs
        call ReadBootSector
        jnc  short Boot
        ; INT 13h extensions present: BX comes back AA55h, CX bit 0 set for packet calls.
        mov  ah, 0x41
        mov  bx, 0x55AA
        call DiskCall
        jc   short .failed
        cmp  bx, 0xAA55
        jne  short .failed
        test cl, 1
        jz   short .failed
        mov  eax, [bp + 8]              ; the entry's first sector (a BIOS with
                                        ; the extensions runs on a 386 at least)
        mov  [PacketLba], eax
        mov  si, ReadByLba
        call ReadBootSector
        jnc  short Boot
.failed:
        cmp  byte [Loaded], 0
        je   short Unreadable
        jmp  short NoBootSector

Boot:
        mov  si, bp
        mov  dl, [BootDrive]
        jmp  0:MBR_MEM_BOOT_SECTOR

; ReadBootSector: reads the active partition's first sector to 0000:7C00h with the
; routine at SI, tried MBR_DISK_ATTEMPTS times with a reset between tries.
; Call with: SI = ReadByChs or ReadByLba; BP = the active entry; DS = ES = 0
; Returns:   CF clear when a read gave a sector ending 55 AA; Loaded set once any
;            read gave a sector
; Destroys:  AX, BX, CX, DX, DI
ReadBootSector:
        mov  di, MBR_DISK_ATTEMPTS
.try:
        call si
        jnc  short .read
        dec  di
        stc
        jz   short .done
        xor  ax, ax                     ; reset the disk before the next try
        call DiskCall
        jmp  short .try
.read:
        mov  byte [Loaded], 1
        cmp  word [MBR_MEM_BOOT_SECTOR + MBR_BOOT_SIGNATURE], 0xAA55
        je   short .done                ; CF clear
        stc
.done:
        ret

; ReadByChs: one read by the entry's starting head, sector and cylinder.
; Call with: BP = the entry
; Returns:   CF as INT 13h gives it
; Destroys:  AX, BX, CX, DX
ReadByChs:
        mov  bx, MBR_MEM_BOOT_SECTOR
        mov  dh, [bp + 1]
        mov  cx, [bp + 2]               ; INT 13h form
        mov  ax, 0x0201
        jmp  short DiskCall

; ReadByLba: one read of the packet's sector.
; Call with: the packet filled in
; Returns:   CF as INT 13h gives it
; Destroys:  AX, DX
ReadByLba:
        push si
        mov  si, Packet
        mov  ah, 0x42
        call DiskCall
        pop  si
        ret

; DiskCall: the one place that calls the BIOS disk service, on the boot drive.
; Call with: AX, BX, CX, DH, SI as the function wants
; Returns:   what INT 13h returns
; Destroys:  DL (set to the boot drive)
DiskCall:
        mov  dl, [BootDrive]
        int  0x13
        ret

; Print: writes an ASCIIZ text with the BIOS teletype.
; Call with: SI = the text; DS = 0
; Returns:   SI after its NUL
; Destroys:  AX, BX
Print:
        lodsb
        test al, al
        jz   short .done
        mov  ah, 0x0E                   ; teletype, page 0, colour 7
        mov  bx, 0x0007
        int  0x10
        jmp  short Print
.done:
        ret

MsgNoActive:
        db   "No active partition.", 13, 10, 0
MsgUnreadable:
        db   "Cannot read the boot sector.", 13, 10, 0
MsgNoBootSector:
        db   "No boot sector in the partition.", 13, 10, 0
MsgRestart:
        db   "Press a key to restart.", 13, 10, 0

%if ($ - $$) > MBR_CODE_END
  %error "master boot record code outgrew its space"
%endif
        times MBR_CODE_END - ($ - $$) db 0

; --- The disk's own bytes: zero here, the infected disk's in a cure -----------
        assert_at MBR_DISK_SIGNATURE
        times MBR_PARTITION_TABLE - ($ - $$) db 0
        assert_at MBR_PARTITION_TABLE
PartitionTable:
        times MBR_BOOT_SIGNATURE - ($ - $$) db 0
        assert_at MBR_BOOT_SIGNATURE
        dw   0xAA55
        assert_at MBR_SIZE
