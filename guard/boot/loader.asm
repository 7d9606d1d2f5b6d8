; SPDX-License-Identifier: MIT
; Loader boot sector of a guarded diskette: loads TESSIVAR.SYS and starts the guard.
;
; Memory map at boot, segment 0 (the loader runs with CS:IP anywhere that maps to
; 07C00h; it addresses everything through DS = ES = SS = 0):
;
;   0000h +---------------------------+
;         | interrupt vectors         |  1Eh vector (0078h) repointed to 0522h
;   0400h +---------------------------+
;         | BIOS data area            |  the BIOS's; not touched
;   0522h +---------------------------+
;         | diskette parameter table  |  11 bytes copied from the old table, head
;   052Dh +---------------------------+  settle (+9) and sectors per track (+4) patched
;         | (free)                    |
;   0700h +---------------------------+
;         | resident guard            |  guard file sectors 0..5
;   1300h | loader copy               |  guard file sector 6
;   1500h | saved original boot sect. |  guard file sector 7
;   1700h | sector after the file     |  read too; the guard uses it as work space
;   1900h +---------------------------+
;         | (free, the stack grows    |
;         |  down into it)            |
;   7BF4h +---------------------------+
;         | four words for the guard  |  0078h, 0000h, old 1Eh offset, old segment
;   7BFCh +---------------------------+  SP as the loader sets it up
;   7C00h | this sector               |  stays in place while the guard runs
;   7E00h +---------------------------+
;
; The first 62 bytes are a normal FAT12 boot sector head, so DOS reads the diskette
; as usual; the installer puts the diskette's own parameter block into offsets 11..61
; and the guard file's first logical sector into offset 62.

%include "layout.inc"
%include "boot_common.inc"

        bits 16
        org  MEM_BOOT_SECTOR

; --- Boot sector head ---------------------------------------------------------
        jmp  short Start                ; EB 7F: the code starts at 81h
        nop
        assert_at LOADER_OEM_NAME
        db   "TESSIVAR"

        assert_at LOADER_PARAM_BLOCK         ; as built: a 1.44 MB diskette
        dw   512                        ; bytes per sector
        db   1                          ; sectors per cluster
        dw   1                          ; reserved sectors
        db   2                          ; FAT copies
        dw   224                        ; root directory entries
        dw   2880                       ; total sectors
        db   0xF0                       ; media descriptor
        dw   9                          ; sectors per FAT
        assert_at LOADER_SECTORS_PER_TRACK
SectorsPerTrack:
        dw   18
        assert_at LOADER_HEAD_COUNT
HeadCount:
        dw   2
        dd   0                          ; hidden sectors
        dd   0                          ; 32-bit total sectors
        db   0                          ; drive number
        db   0                          ; reserved
        db   0x29                       ; extended boot signature
        dd   0                          ; volume serial number
        db   "           "              ; volume label
        db   "FAT12   "                 ; file-system type

        assert_at LOADER_GUARD_START_SECTOR
GuardStartSector:
        dw   33                         ; first data sector of a 1.44 MB diskette
        db   0, 0, 0

        assert_at LOADER_MESSAGE
ErrorMessage:
        db   "Error reading Tessivar driver.", 13, 10
        db   "Press any key to reboot.", 13, 10, 0
%if ($ - $$) > LOADER_CODE
  %error "loader message too long"
%endif
        times LOADER_CODE - ($ - $$) db 0

; --- Code ---------------------------------------------------------------------
; Start: entered by the BIOS at 0000:7C00h (or 07C0:0000h), DL = boot drive.
; Nothing is taken from the registers; the guard gets control by a far jump.
        assert_at LOADER_CODE
Start:
        cli                             ; no interrupt while the stack moves
        xor  ax, ax
        mov  ss, ax
        mov  sp, MEM_STACK_TOP
        mov  es, ax
        mov  bx, MEM_IVT_DISKETTE_TABLE
        lds  si, [es:bx]                ; DS:SI = the BIOS's diskette parameter table
        push ds                         ; the four words the guard restores from
        push si
        push ax
        push bx
        mov  di, MEM_DISKETTE_TABLE_COPY
        mov  [es:bx], di                ; INT 1Eh -> 0000:0522h
        mov  [es:bx+2], ax
        mov  cx, DISKETTE_TABLE_SIZE
        cld
        rep  movsb
        mov  ds, ax
        ; A longer head settle and the diskette's own sectors per track keep the
        ; reads reliable on drives whose ROM table is tuned for another format.
        mov  byte [MEM_DISKETTE_TABLE_COPY + DISKETTE_TABLE_HEAD_SETTLE], 0x0F
        mov  al, [SectorsPerTrack]
        mov  [MEM_DISKETTE_TABLE_COPY + DISKETTE_TABLE_SECTORS_PER_TRACK], al
        sti
        mov  bp, MEM_BOOT_SECTOR        ; the guard expects BP at this sector

        xor  ax, ax                     ; reset the diskette system, drive 0
        xor  dx, dx
        call DiskCall                   ; its status does not matter

        mov  ax, [GuardStartSector]
        mov  bx, MEM_RESIDENT
ReadNext:
        push ax
        call LogicalToChs
        mov  ax, 0x0201
        call DiskCall
        pop  ax
        jc   Fatal
        inc  ax
        add  bh, 512 >> 8
        cmp  bx, MEM_LOAD_END
        jb   ReadNext

        ; A guard file overwritten since installation must not get control.
        mov  si, Tag
        mov  di, MEM_RESIDENT + RESIDENT_VERSION_TAG
        mov  cx, RESIDENT_VERSION_TAG_SIZE
        repe cmpsb
        jne  Fatal
        jmp  0:MEM_RESIDENT

; Fatal: shows the error message, waits for a key, restores INT 1Eh and boots again.
; Call with: SP at the four saved words (jump here, do not call); DS = ES = 0
; Returns:   never
Fatal:
        mov  si, ErrorMessage
.print:
        lodsb
        test al, al
        jz   .wait
        mov  ah, 0x0E                   ; teletype, page 0, colour 7
        mov  bx, 0x0007
        int  0x10
        jmp  short .print
.wait:
        xor  ax, ax
        int  0x16
        pop  di                         ; 0078h
        pop  ds                         ; 0000h
        pop  word [di]                  ; old offset
        pop  word [di+2]                ; old segment
        int  0x19

        logical_to_chs_routine          ; LogicalToChs, with this sector's geometry

; DiskCall: the one place that calls the BIOS disk service, with its retries.
; Call with: AX = INT 13h function and count; CX, DX, ES:BX as the function wants
; Returns:   CF clear when one of DISK_ATTEMPTS tries succeeded
; Destroys:  DI
DiskCall:
        mov  di, DISK_ATTEMPTS          ; no reset between tries: the change line
.try:                                   ; and a slow motor both settle on a retry
        push ax
        int  0x13
        pop  ax
        jnc  .done
        dec  di                         ; keeps CF set
        jnz  .try
.done:
        ret

%if ($ - $$) > LOADER_CODE_END
  %error "loader code outgrew its space"
%endif
        times LOADER_VERSION_TAG - ($ - $$) db 0

        assert_at LOADER_VERSION_TAG
Tag:
        db   "TESSIVAR.SYS Version 2.2 ", 0
        assert_at LOADER_BOOT_SIGNATURE
        dw   0xAA55
        assert_at LOADER_SIZE
