; SPDX-License-Identifier: MIT
; Resident boot guard: checks for a boot virus before the diskette's own boot sector runs.
;
; Memory map at boot, segment 0, as the loader leaves it (DS = ES = SS = 0,
; SP = 7BF4h, direction flag clear):
;
;   0000h +------------------------------+
;         | interrupt vectors            |  08h, 13h, 1Ch read; 1Eh put back
;   0400h | BIOS data area               |  the BIOS's; hard disk count read (0475h)
;   0522h | loader's diskette table copy |  INT 1Eh points here until restored
;   0700h +------------------------------+
;         | this image, first sector     |  header, learnt disk entry; the first
;   0900h |   (written back once)        |  normal start writes it back to the file
;         | code, variables, screens     |
;         | (zero up to 1300h)           |
;   1300h +------------------------------+
;         | loader copy                  |  read only: compared, written to cure
;   1500h | saved original boot sector   |  read only: copied to 7C00h at the end
;   1700h | work buffer, one sector      |  diskette boot sector, partition tables,
;   1900h +------------------------------+  the first sector for its write-back
;         | (free; the stack grows down  |
;         |  into it from 7BF4h)         |
;   7BF4h | loader's four words          |  popped by RestoreDisketteTable
;   7BFCh +------------------------------+
;   7C00h | loader sector                |  geometry and guard start sector read
;   7E00h +------------------------------+  here; overwritten only by a final boot
;
; Control leaves for good through BootSavedOriginal, BootHardDisk or RestartMachine.

%include "layout.inc"
%include "boot_common.inc"

        bits 16
        org  MEM_RESIDENT

; The loader sector as it stays at 7C00h.
LoaderGuardStart      equ MEM_BOOT_SECTOR + LOADER_GUARD_START_SECTOR

; Interrupt vectors checked at boot.
Int08Segment equ 0x08 * 4 + 2           ; timer tick
Int13Vector  equ 0x13 * 4               ; BIOS disk service
Int13Segment equ 0x13 * 4 + 2
Int1CSegment equ 0x1C * 4 + 2           ; user timer hook
RomSegment   equ 0xA000                 ; below this a vector points into RAM
BiosHardDisks equ 0x0475                ; hard disks the BIOS found at start-up

BootSignatureWord equ MEM_BOOT_SECTOR + 510
PartitionTable    equ MEM_WORK_BUFFER + 0x1BE
PartitionTableEnd equ MEM_WORK_BUFFER + 0x1FE
ExtendedType      equ 0x05
OneAttempt        equ 1

; --- Header: the loader and the installer know these offsets -------------------
        jmp  near Entry
        assert_at RESIDENT_VERSION_TAG
        db   "TESSIVAR.SYS Version 2.2"
        assert_at RESIDENT_AUTHOR_LINE
        db   " - Diskette boot-time guard. "
        assert_at RESIDENT_FIRST_RUN
FirstRun:
        db   1
        assert_at RESIDENT_DISK_ENTRY_INTACT
DiskEntryIntact:
        db   0
        assert_at RESIDENT_RESERVED
        db   0x21
        assert_at RESIDENT_SAVED_DISK_ENTRY
SavedDiskEntry:
        dw   0, 0                       ; as built 0000:0000: nothing learnt yet
        assert_at RESIDENT_SAVED_ENTRY_BYTES
SavedEntryBytes:
        times RESIDENT_SAVED_ENTRY_SIZE db 0x90

; --- Start ---------------------------------------------------------------------
; Entry: from the loader's far jump to 0000:0700h, never returns.
        assert_at RESIDENT_ENTRY
Entry:
        xor  ax, ax
        mov  ds, ax
        mov  es, ax
        cld
        ; The BIOS disk routine learnt on the first start must still be there, byte
        ; for byte, before a cure may go through it past whatever hooks INT 13h now.
        les  di, [SavedDiskEntry]
        mov  si, SavedEntryBytes
        mov  cx, RESIDENT_SAVED_ENTRY_SIZE
        repe cmpsb
        push ds
        pop  es
        jne  .entryChecked
        mov  byte [DiskEntryIntact], 1
.entryChecked:
        mov  ax, 0x0003                 ; 80 x 25 colour text, screen cleared
        int  0x10
        mov  si, TitleScreen
        call ShowScreen
        call CheckOverlay
        call CheckVectors
        jc   Suspicious
        call ReadDisketteBootSector
        ; The jump, the OEM name and the parameter block differ from diskette to
        ; diskette; the boot code after them must be the loader's own.
        mov  si, MEM_WORK_BUFFER + LOADER_GUARD_START_SECTOR
        mov  di, MEM_LOADER_COPY + LOADER_GUARD_START_SECTOR
        mov  cx, LOADER_SIZE - LOADER_GUARD_START_SECTOR
        repe cmpsb
        jne  Suspicious
        cmp  byte [FirstRun], 1
        jne  .learnt
        call LearnDiskEntry
.learnt:
        call PartitionCheck
        call RestoreDisketteTable
        jmp  BootSavedOriginal

; CheckOverlay: a drive overlay loaded from the hard disk took memory from the top;
; it does its own checks and would be seen as a virus, so the diskette boots at once.
; Call with: DS = ES = 0
; Returns:   only when no overlay answers
; Destroys:  AX, DX, SI, BP
CheckOverlay:
        int  0x12                       ; AX = conventional memory in KB
        cmp  ax, 640 - 3                ; a 1 KB extended BIOS data area is normal
        ja   .none
        mov  ax, 0xFF00                 ; first installation check
        call .probe
        jnc  .present
        mov  ax, 0xF900                 ; the other one
        call .probe
        jc   .none
.present:
        pop  ax                         ; no return: drop our return address first
        call RestoreDisketteTable
        mov  si, OverlayScreen
        call ShowScreen
        jmp  BootSavedOriginal
.none:
        ret
.probe:
        mov  dx, 0x0080
        mov  si, OneAttempt
        jmp  DiskCall

; CheckVectors: a boot virus hooks the disk or the timer from the top of RAM.
; Call with: DS = ES = 0
; Returns:   CF set when a vector points below A000h or INT 13h starts with INT 18h
; Destroys:  AX, BX
CheckVectors:
        mov  ax, RomSegment
        cmp  [Int13Segment], ax
        jb   .done
        cmp  [Int08Segment], ax
        jb   .done
        cmp  [Int1CSegment], ax
        jb   .done
        les  bx, [Int13Vector]
        cmp  word [es:bx], 0x18CD       ; CD 18: INT 18h at the entry
        push ds
        pop  es
        stc
        je   .done
        clc
.done:
        ret

; ReadDisketteBootSector: the diskette's boot sector into the work buffer, through
; the learnt entry when it is intact; restarts the machine when it cannot be read.
; Call with: DS = ES = 0
; Returns:   the sector at MEM_WORK_BUFFER
; Destroys:  AX, BX, CX, DX, SI, BP
ReadDisketteBootSector:
        mov  ax, 0x0201
        mov  bx, MEM_WORK_BUFFER
        mov  cx, 0x0001                 ; cylinder 0, sector 1
        xor  dx, dx                     ; head 0, drive A:
        mov  si, DISK_ATTEMPTS
        call DiskCallRouted
        jnc  .done
        mov  si, UnreadableScreen
        jmp  ShowAndRestart
.done:
        ret

; LearnDiskEntry: the first normal start keeps the BIOS disk entry and its first bytes,
; and writes the image's first sector back so that later starts can compare them.
; Call with: DS = ES = 0
; Returns:   the first sector written back, or silently not after DISK_ATTEMPTS tries
; Destroys:  AX, BX, CX, DX, SI, DI, BP
LearnDiskEntry:
        mov  si, Int13Vector
        mov  di, SavedDiskEntry
        movsw
        movsw
        lds  si, [Int13Vector]
        mov  cx, RESIDENT_SAVED_ENTRY_SIZE
        rep  movsb
        push es
        pop  ds
        mov  byte [FirstRun], 0
        mov  si, MEM_RESIDENT
        mov  di, MEM_WORK_BUFFER
        mov  cx, LOADER_SIZE / 2
        rep  movsw
        xor  ax, ax                     ; reset the diskette system
        xor  dx, dx
        mov  si, OneAttempt
        call DiskCall
        mov  ax, [LoaderGuardStart]
        call LogicalToChs
        mov  ax, 0x0301
        mov  bx, MEM_WORK_BUFFER
        mov  si, DISK_ATTEMPTS
        jmp  DiskCall

; --- Suspicious start ------------------------------------------------------------
; Suspicious: a cure is offered only through a disk entry known to be the BIOS's.
; Call with: SP at the loader's four words (jump here); DS = ES = 0
; Returns:   never
Suspicious:
        cmp  byte [DiskEntryIntact], 1
        jne  SuspectStart
        mov  si, InfectedScreen
        call ShowScreen
        call AskYesNo
        jne  SuspectStart
        mov  ax, 0x0301                 ; the loader copy becomes the boot sector again
        mov  bx, MEM_LOADER_COPY
        mov  cx, 0x0001
        xor  dx, dx
        mov  si, OneAttempt
        call DiskCallRouted
        jc   .failed
        mov  si, DisinfectedScreen
        jmp  ShowAndRestart
.failed:
        mov  si, DisinfectFailScreen
        call ShowScreen
        call RestoreDisketteTable
        jmp  short WaitAndRestart

; SuspectStart: no cure possible or wanted; the user picks the way on.
; Call with: SP at the loader's four words (jump here); DS = ES = 0
; Returns:   never
SuspectStart:
        mov  si, SuspectScreen
        call ShowScreen
        call RestoreDisketteTable
.key:
        call WaitKey
        cmp  al, 0x1B                   ; ESC
        je   BootHardDisk
        cmp  al, ' '
        je   BootSavedOriginal
        cmp  al, 0x0D                   ; ENTER
        jne  .key
        jmp  short RestartMachine

; --- Exits -------------------------------------------------------------------------
; BootHardDisk: the hard disk's master boot record, if it reads and is signed.
; Call with: DS = ES = 0
; Returns:   never
BootHardDisk:
        mov  ax, 0x0201
        mov  bx, MEM_BOOT_SECTOR
        mov  cx, 0x0001
        mov  dx, 0x0080
        mov  si, OneAttempt
        call DiskCall
        jc   .failed
        cmp  word [BootSignatureWord], 0xAA55
        jne  .failed
        mov  dx, 0x0080                 ; the master boot record expects its drive in DL
        jmp  0:MEM_BOOT_SECTOR
.failed:
        mov  si, HardDiskFailScreen
        ; falls through

; ShowAndRestart: shows a screen, waits for any key and restarts the machine.
; Call with: SI = ScreenBlock; DS = ES = 0
; Returns:   never
ShowAndRestart:
        call ShowScreen
WaitAndRestart:
        call WaitKey
RestartMachine:
        jmp  0xFFFF:0x0000

; BootSavedOriginal: the diskette's own boot sector, saved at installation, runs.
; Call with: DS = ES = 0
; Returns:   never
BootSavedOriginal:
        mov  si, MEM_SAVED_BOOT
        mov  di, MEM_BOOT_SECTOR
        mov  cx, LOADER_SIZE / 2
        rep  movsw
        xor  dx, dx                     ; booted from drive A:
        jmp  0:MEM_BOOT_SECTOR

; RestoreDisketteTable: puts back the INT 1Eh vector the loader replaced.
; Call with: nothing pushed above the loader's four words but the return address
; Returns:   SP above the four words; ES = DS
; Destroys:  BX, DI
RestoreDisketteTable:
        pop  bx                         ; return address
        pop  di                         ; 0078h
        pop  es                         ; 0000h
        pop  word [es:di]               ; old offset
        pop  word [es:di+2]             ; old segment
        push ds
        pop  es
        jmp  bx

; --- Partition check -----------------------------------------------------------------
; PartitionCheck: finds extended partitions that point to their own table, which send
; DOS round in circles at boot, and offers to disable each one.
; Call with: DS = ES = 0
; Returns:   after the first hard disk that is absent or whose first sector fails
; Destroys:  AX, BX, CX, DX, SI, DI, BP
PartitionCheck:
        mov  dx, 0x0080                 ; head 0, first hard disk
.drive:
        mov  word [ScanSectorCx], 0x0001
        mov  [ScanSectorDx], dx
        ; The BIOS answers the ready test from the controller's status without
        ; selecting the drive: on a PC with one hard disk the absent second one is
        ; still selected from start-up, and the first seems not ready until it is
        ; read. A drive the BIOS counted at start-up is read without the test; any
        ; other gets a reset, which selects it, before a second test. A counted
        ; drive gets no reset: a hard disk reset can keep the BIOS for seconds.
        mov  al, dl
        sub  al, 0x80
        cmp  al, [BiosHardDisks]
        jb   .listed
        call .readyTest
        jnc  .listed
        xor  ax, ax                     ; reset; its status does not matter
        call .diskCall
        call .readyTest
        jc   .done
.listed:
        ; A chain of records that returns to an earlier one is not seen as circular;
        ; the count ends it. DOS has drive letters for no more logical drives.
        mov  byte [RecordsLeft], PARTITION_RECORDS_PER_DRIVE
        call ReadScanSector
        jc   .done
.examine:
        call ExamineSector
        cmp  byte [FollowExtended], 0xFF
        jne  .nextDrive
        mov  byte [FollowExtended], 0
        dec  byte [RecordsLeft]
        jz   .nextDrive
        mov  ax, [NextSectorCx]
        mov  [ScanSectorCx], ax
        mov  al, [NextSectorHead]
        mov  [ScanSectorDx + 1], al
        call ReadScanSector
        jnc  .examine
.nextDrive:
        mov  dx, [ScanSectorDx]
        mov  dh, 0
        inc  dl
        jnz  .drive                     ; drive 00h after FFh is the diskette
.done:
        ret
; .readyTest / .diskCall: function 10h, or the function in AH, for the drive examined.
; Returns: CF clear on success.  Destroys: AX, DX, SI, BP
.readyTest:
        mov  ah, 0x10                   ; drive ready?
.diskCall:
        mov  dx, [ScanSectorDx]
        mov  si, OneAttempt
        jmp  DiskCall

; ExamineSector: looks at the four entries of the partition table in the work buffer.
; Call with: the sector of ScanSectorCx/ScanSectorDx at MEM_WORK_BUFFER; DS = ES = 0
; Returns:   FollowExtended FFh and NextSectorCx/NextSectorHead set when an extended
;            partition on cylinder 0 is to be examined next
; Destroys:  AX, BX, CX, DX, SI, DI, BP
ExamineSector:
        cmp  word [MEM_WORK_BUFFER + 510], 0xAA55
        jne  .done
        mov  di, PartitionTable
.entry:
        cmp  byte [di+4], ExtendedType
        jne  .next
        mov  ax, [di+2]                 ; starting sector and cylinder, INT 13h CX form
        cmp  byte [di], 0
        jne  .other
        mov  bl, [di+1]
        cmp  bl, [ScanSectorDx + 1]
        jne  .other
        cmp  ax, [ScanSectorCx]
        jne  .other
        call OfferToDisable
        jmp  short .next
.other:
        ; Only a record on cylinder 0 is followed, and only such a record is kept
        ; as the next one, so that an extended partition further out is never read.
        test ax, 0xFFC0
        jnz  .next
        mov  [NextSectorCx], ax
        mov  al, [di+1]
        mov  [NextSectorHead], al
        mov  byte [FollowExtended], 0xFF
.next:
        add  di, 16
        cmp  di, PartitionTableEnd
        jb   .entry
.done:
        ret

; OfferToDisable: a circular entry; Y writes the table back with its type cleared.
; Call with: DI = the entry in the work buffer; DS = ES = 0
; Returns:   DI unchanged; the entry's type 00h on the disk and in the buffer after Y,
;            05h in the buffer after N (so a later Y writes only what was agreed)
; Destroys:  AX, BX, CX, DX, SI, BP
OfferToDisable:
        mov  byte [di+4], 0
        push di
        mov  si, CircularScreen
        call ShowScreen
        call AskYesNo
        pop  di
        jne  .keep
        mov  ax, 0x0301
        jmp  short DiskScanSector       ; one attempt; the boot goes on either way
.keep:
        mov  byte [di+4], ExtendedType
        ret

; ReadScanSector / DiskScanSector: one transfer of the partition sector being examined.
; Call with: (DiskScanSector) AX = INT 13h function; DS = ES = 0
; Returns:   CF clear on success
; Destroys:  AX, BX, CX, DX, SI, BP
ReadScanSector:
        mov  ax, 0x0201
DiskScanSector:
        mov  bx, MEM_WORK_BUFFER
        mov  cx, [ScanSectorCx]
        mov  dx, [ScanSectorDx]
        mov  si, OneAttempt
        jmp  short DiskCall

; --- Services -------------------------------------------------------------------------
; AskYesNo: waits for Y or N, either case; other keys are ignored.
; Returns:   ZF set for Y, clear for N; AL = 'Y' or 'N'
; Destroys:  AX
AskYesNo:
        call WaitKey
        and  al, 0xDF                   ; upper case
        cmp  al, 'Y'
        je   .done
        cmp  al, 'N'
        jne  AskYesNo
        cmp  al, 'Y'                    ; clear ZF
.done:
        ret

; WaitKey: waits for a key.
; Returns:   AL = its character, AH = its scan code
; Destroys:  nothing else
WaitKey:
        xor  ax, ax
        int  0x16
        ret

        logical_to_chs_routine          ; LogicalToChs, with the loader's geometry

; DiskCall / DiskCallRouted: every disk transfer of the guard goes through here.
; DiskCallRouted enters the learnt BIOS entry, as an interrupt would, when
; DiskEntryIntact is 1; DiskCall always uses INT 13h.
; Call with: AX = INT 13h function and count; CX, DX, ES:BX as the function wants;
;            SI = attempts (DISK_ATTEMPTS or OneAttempt), no reset between them
; Returns:   CF clear when an attempt succeeded
; Destroys:  SI, BP
DiskCallRouted:
        xor  bp, bp
        cmp  byte [DiskEntryIntact], 1
        jne  DiskTry
        inc  bp
        jmp  short DiskTry
DiskCall:
        xor  bp, bp
DiskTry:
        push ax
        test bp, bp
        jz   .int13
        pushf
        call far [SavedDiskEntry]
        jmp  short .after
.int13:
        int  0x13
.after:
        pop  ax
        jnc  .done
        dec  si                         ; keeps CF set
        jnz  DiskTry
.done:
        ret

; --- Working variables (not in the written-back sector) --------------------------------
%if ($ - $$) < LOADER_SIZE
  %error "working variables would be written back with the first sector"
%endif
ScanSectorCx:   dw 0x0001               ; INT 13h CX of the partition sector examined
ScanSectorDx:   dw 0x0080               ; INT 13h DX: head high, drive low
NextSectorCx:   dw 0                    ; the extended record to examine next
NextSectorHead: db 0
FollowExtended: db 0                    ; FFh: examine NextSector after this table
RecordsLeft:    db 0                    ; partition sectors this drive may still take
CurrentScreen:  dw 0                    ; the ScreenBlock being drawn

%include "screens.inc"

ImageEnd:
%if ($ - $$) > RESIDENT_MAX_SIZE
  %error "resident image outgrew its six sectors"
%endif
