; One bank of a cartridge as a C64 game or utility has it, for the tests of
; brindle's checks of the lines: 6502 code, PETSCII text, tables, a
; character set, music data, and fill. Every bank differs (BANK is given on
; the command line); bank 0 of a cartridge at $8000 starts with the CBM80
; header, an Ultimax bank (ULTIMAX) ends with the 6502's vectors. Nothing
; here is taken from a real cartridge.
        .setcpu "6502"
        .ifndef BANK
BANK    = 0
        .endif
        .ifndef SIZE            ; how much of the bank holds data, in 256-byte pages
SIZE    = 20
        .endif

SCREEN  = $0400
COLORS  = $D800
VIC     = $D000
SID     = $D400
CIA1    = $DC00
ptr     = $FB
src     = $FD
frame   = $02

        .segment "CODE"
start:
        .ifndef ULTIMAX
        .if BANK = 0
        .word cold, warm
        .byte $C3, $C2, $CD, $38, $30   ; CBM80: the KERNAL starts the cartridge
        .endif
        .endif
cold:   sei
        ldx #$FF
        txs
        cld
        lda #$37
        sta $01
warm:   jsr init_vic
        jsr clear_screen
        jsr copy_charset
        lda #<text
        ldy #>text
        jsr print
        jsr init_sid
main:   jsr wait_frame
        jsr read_joystick
        jsr move_sprite
        jsr play_music
        inc frame
        lda frame
        and #$3F
        bne main
        ldx #BANK & $3F
        stx $DE00               ; the next bank's code runs from here in a banked cartridge
        jmp main

init_vic:
        ldx #vic_table_end - vic_table - 1
@loop:  lda vic_table,x
        sta VIC + $11,x
        dex
        bpl @loop
        rts

clear_screen:
        ldx #0
        lda #$20
@loop:  sta SCREEN,x
        sta SCREEN + $100,x
        sta SCREEN + $200,x
        sta SCREEN + $2E8,x
        lda #$0E
        sta COLORS,x
        sta COLORS + $100,x
        sta COLORS + $200,x
        sta COLORS + $2E8,x
        lda #$20
        inx
        bne @loop
        rts

copy_charset:
        lda #<charset
        sta src
        lda #>charset
        sta src + 1
        lda #$00
        sta ptr
        lda #$30
        sta ptr + 1
        ldx #2
        ldy #0
@loop:  lda (src),y
        sta (ptr),y
        iny
        bne @loop
        inc src + 1
        inc ptr + 1
        dex
        bne @loop
        rts

; Prints the zero-ended PETSCII text at A (low) and Y (high) as screen codes.
print:  sta src
        sty src + 1
        ldy #0
@loop:  lda (src),y
        beq @done
        cmp #$40
        bcc @put
        and #$3F                ; letters to screen codes
@put:   sta SCREEN + 40 * 12 + 4,y
        iny
        bne @loop
@done:  rts

init_sid:
        ldx #$18
        lda #0
@loop:  sta SID,x
        dex
        bpl @loop
        lda #$0F
        sta SID + $18
        lda #$09
        sta SID + $05
        rts

wait_frame:
@wait:  lda VIC + $12
        cmp #$FB
        bne @wait
        rts

read_joystick:
        lda CIA1
        eor #$FF
        and #$1F
        tax
        lda joy_dx,x
        clc
        adc VIC
        sta VIC
        lda joy_dy,x
        clc
        adc VIC + 1
        sta VIC + 1
        rts

move_sprite:
        ldx frame
        lda sine,x
        sta VIC + 2
        lda sine + 64,x
        sta VIC + 3
        rts

play_music:
        ldy frame
        lda tune,y
        and #$7F
        tax
        lda freq_lo,x
        sta SID
        lda freq_hi,x
        sta SID + 1
        lda #$21
        sta SID + 4
        rts

vic_table:
        .byte $1B, $00, $00, $00, $00, $08, $00, $1C, $00, $00, $00, $00, $00, $00, $06, $0E
vic_table_end:
joy_dx: .repeat 32, i
        .byte ((i & 4) <> 0) * $FF + ((i & 12) = 8)
        .endrepeat
joy_dy: .repeat 32, i
        .byte ((i & 1) <> 0) * $FF + ((i & 3) = 2)
        .endrepeat
text:   .byte "BANK ", '0' + BANK / 10, '0' + BANK .mod 10
        .byte " - PRESS FIRE TO START", 0
        .byte "HIGH SCORES", 0
        .byte "1. ACE    012500", 0
        .byte "2. BOB    009800", 0
        .byte "3. CAT    007350", 0
        .byte "GAME OVER", 0, "GET READY", 0, "LEVEL COMPLETE", 0
        .byte "(C) 1986 BRINDLE TEST SOFTWARE", 0
; A wave of 256 steps: a parabola each half, as sine tables are made.
sine:   .repeat 256, i
        .byte .lobyte(128 + (1 - 2 * ((i & $80) <> 0)) * (((i & $7F) * (127 - (i & $7F))) >> 5))
        .endrepeat
; Note frequencies, an octave a row: each octave doubles the one below.
freq_lo:
        .repeat 8, octave
        .byte <($0116 << octave), <($0127 << octave), <($0138 << octave), <($014B << octave)
        .byte <($015F << octave), <($0173 << octave), <($018A << octave), <($01A1 << octave)
        .byte <($01BA << octave), <($01D4 << octave), <($01F0 << octave), <($020E << octave)
        .endrepeat
freq_hi:
        .repeat 8, octave
        .byte >($0116 << octave), >($0127 << octave), >($0138 << octave), >($014B << octave)
        .byte >($015F << octave), >($0173 << octave), >($018A << octave), >($01A1 << octave)
        .byte >($01BA << octave), >($01D4 << octave), >($01F0 << octave), >($020E << octave)
        .endrepeat
; A tune: notes of a scale with rests, a different one in each bank.
tune:   .repeat 256, i
        .byte ((i * 7 + BANK * 3) .mod 24) + 24 + ((i & 3) = 3) * $80
        .endrepeat
; Glyphs of a character set, 8 rows each, drawn from the strokes letters
; are made of, with an empty last row.
strokes_low = $6666C3FF
strokes_high = $0018183C
charset:
        .repeat 64, g
        .repeat 7, r
        .byte .lobyte((strokes_low >> (8 * ((g + r * 3 + BANK) .mod 4))) * (((g + r * 3 + BANK) .mod 8) < 4) + (strokes_high >> (8 * ((g + r * 3 + BANK) .mod 4))) * (((g + r * 3 + BANK) .mod 8) >= 4)) ^ ((((g * 5 + r * 3 + BANK) .mod 11) >= 8) * ((g * 17 + r) & $7E))
        .endrepeat
        .byte 0
        .endrepeat
; A level map of tile numbers, with runs, and a table of pointers to its rows.
level:  .repeat SIZE * 256 - 2600, i
        .byte ((i / 7 + BANK) .mod 5 <> 0) * ((i * 13 + i / 40 + BANK * 5) .mod 29)
        .endrepeat
rows:   .repeat 32, i
        .word level + i * 40
        .endrepeat

; The rest of the bank: unused, as the EPROM was left (FILL: $FF, or $00).
        .ifndef FILL
FILL    = $FF
        .endif
        .ifdef ULTIMAX
        .res start + $1FFA - *, FILL
        .word warm, cold, warm  ; NMI, RESET, IRQ
        .else
        .res start + $2000 - *, FILL
        .endif
