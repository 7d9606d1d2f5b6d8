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
; reads the boot sector by the CHS address in the partition entry, as DOS's record does:
; every BIOS has INT 13h function 02h, and an active partition starts near the front
; of a disk. The disk signature and the partition table at 1B8h..1FDh are the disk's
; own: the cure puts the infected disk's bytes there, never these.
;
; Hand-over: DL = the boot drive, DS:SI = the active entry (at 07BEh..07FDh), as boot
; sectors of DOS and its successors expect.

%include "mbr_layout.inc"
%include "boot_common.inc"

        bits 16
        org  MBR_MEM_RELOCATED

; --- Head ---------------------------------------------------------------------
; A short jump over an empty parameter block: the record never passes for a FAT
; volume's boot sector, and its entry is where a boot sector's is.
        jmp  short Start                ; EB 3C: the code starts at 3Eh
        nop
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
        js   .drive_known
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
        jne  .inactive
        test bp, bp
        jnz  InvalidTable
        mov  bp, si
        jmp  short .next_entry
.inactive:
        test al, al
        jnz  InvalidTable
.next_entry:
        add  si, MBR_ENTRY_SIZE
        loop .entry
        test bp, bp
        jz   NoActivePartition

        mov  di, MBR_DISK_ATTEMPTS
.read:
        call ReadBootSector
        jnc  .loaded
        dec  di
        jz   Unreadable
        xor  ax, ax                     ; reset the disk before the next try
        mov  dl, [BootDrive]
        int  0x13
        jmp  short .read
.loaded:
        cmp  word [MBR_MEM_BOOT_SECTOR + MBR_BOOT_SIGNATURE], 0xAA55
        jne  NoBootSector
        mov  si, bp
        mov  dl, [BootDrive]
        jmp  0:MBR_MEM_BOOT_SECTOR

; ReadBootSector: reads the first sector of the active partition to 0000:7C00h.
; Call with: BP = its entry; DS = ES = 0
; Returns:   CF clear when the BIOS read it
; Destroys:  AX, BX, CX, DX
ReadBootSector:
        mov  bx, MBR_MEM_BOOT_SECTOR
        mov  dl, [BootDrive]
        mov  dh, [bp + 1]               ; starting head
        mov  cx, [bp + 2]               ; starting sector and cylinder, INT 13h form
        mov  ax, 0x0201
        int  0x13
        ret

; The fatal ends: each shows its message, waits for a key and boots again.
InvalidTable:
        mov  si, MsgInvalidTable
        jmp  short Fatal
NoActivePartition:
        mov  si, MsgNoActive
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

; Print: writes an ASCIIZ text with the BIOS teletype.
; Call with: SI = the text; DS = 0
; Returns:   SI after its NUL
; Destroys:  AX, BX
Print:
        lodsb
        test al, al
        jz   .done
        mov  ah, 0x0E                   ; teletype, page 0, colour 7
        mov  bx, 0x0007
        int  0x10
        jmp  short Print
.done:
        ret

BootDrive:
        db   0x80

MsgInvalidTable:
        db   "Partition table not valid.", 13, 10, 0
MsgNoActive:
        db   "No active partition.", 13, 10, 0
MsgUnreadable:
        db   "Cannot read the active partition.", 13, 10, 0
MsgNoBootSector:
        db   "No boot sector in the active partition.", 13, 10, 0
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
