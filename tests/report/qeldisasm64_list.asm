; 64-bit instructions and the text the decoder gives for each, behind the address: one instruction
; per line, the expected text after "; ". The code sits at $401000, so relative and rip-relative
; targets read as absolute addresses there.
bits 64
org 0x401000
start:
push rbp                          ; push    rbp
push r12                          ; push    r12
push r15                          ; push    r15
pop rbx                           ; pop     rbx
pop r13                           ; pop     r13
push word 5                       ; push    5
push 0x12345678                   ; push    $12345678
push -2                           ; push    $fffffffffffffffe
mov rbp, rsp                      ; mov     rbp, rsp
mov eax, r9d                      ; mov     eax, r9d
mov r10w, cx                      ; mov     r10w, cx
mov r11b, al                      ; mov     r11b, al
mov sil, dl                       ; mov     sil, dl
mov dil, 7                        ; mov     dil, 7
mov spl, bpl                      ; mov     spl, bpl
mov ah, bh                        ; mov     ah, bh
mov r8, [rsp+8]                   ; mov     r8, [rsp+8]
mov [r13+0x10], r14               ; mov     [r13+$10], r14
mov rax, [r12]                    ; mov     rax, [r12]
mov rcx, [rax+r9*8-0x20]          ; mov     rcx, [rax+r9*8-$20]
mov rdx, [r12*4]                  ; mov     rdx, [r12*4+0]
mov eax, [rbx+r12]                ; mov     eax, [rbx+r12]
lea rdi, [rel start]              ; lea     rdi, [rip-$4f]
mov rax, [rel start+0x1000]       ; mov     rax, [rip+$faa]
mov qword [rel start], 5          ; mov     qword ptr [rip-$61], 5
mov rax, 0x1122334455667788       ; mov     rax, $1122334455667788
mov r9, -1                        ; mov     r9, $ffffffffffffffff
mov eax, -1                       ; mov     eax, $ffffffff
mov r15d, 0x10                    ; mov     r15d, $10
mov rax, [qword 0x1234567890]     ; mov     rax, [$1234567890]
mov ecx, [fs:0x28]                ; mov     ecx, fs:[$28]
mov rax, [fs:0x28]                ; mov     rax, fs:[$28]
movsxd rax, ecx                   ; movsxd  rax, ecx
movsxd r8, dword [rdi+4]          ; movsxd  r8, dword ptr [rdi+4]
movzx eax, byte [rdi]             ; movzx   eax, byte ptr [rdi]
movzx r9d, r10b                   ; movzx   r9d, r10b
movsx rax, word [rsi]             ; movsx   rax, word ptr [rsi]
movzx eax, sil                    ; movzx   eax, sil
add rax, rbx                      ; add     rax, rbx
add r8, 0x10                      ; add     r8, $10
sub rsp, 0x1008                   ; sub     rsp, $1008
and rsp, -16                      ; and     rsp, -$10
cmp qword [rbp-8], 0              ; cmp     qword ptr [rbp-8], 0
cmp dword [r12+rax*4], -1         ; cmp     dword ptr [r12+rax*4], -1
xor r10d, r10d                    ; xor     r10d, r10d
test rax, rax                     ; test    rax, rax
test r8b, 1                       ; test    r8b, 1
imul rax, rcx, 12                 ; imul    rax, rcx, $c
imul r11, [rdx]                   ; imul    r11, [rdx]
shl rax, 3                        ; shl     rax, 3
sar r9, 1                         ; sar     r9, 1
shr rdx, cl                       ; shr     rdx, cl
neg r12                           ; neg     r12
not qword [rax]                   ; not     qword ptr [rax]
inc r14d                          ; inc     r14d
dec qword [rsp]                   ; dec     qword ptr [rsp]
div r8                            ; div     r8
idiv qword [rbp-16]               ; idiv    qword ptr [rbp-$10]
cmovne rax, r8                    ; cmovnz  rax, r8
cmovl r9d, [rsp+4]                ; cmovl   r9d, [rsp+4]
sete al                           ; setz    al
setg r10b                         ; setg    r10b
bswap r12                         ; bswap   r12
bswap eax                         ; bswap   eax
xchg rax, r8                      ; xchg    rax, r8
xchg eax, r8d                     ; xchg    eax, r8d
xchg [rdi], rsi                   ; xchg    [rdi], rsi
lock cmpxchg [rdi], rcx           ; lock cmpxchg [rdi], rcx
lock xadd [rsi], r9               ; lock xadd [rsi], r9
cmpxchg16b [rdi]                  ; cmpxchg16b oword ptr [rdi]
cdqe                              ; cdqe
cqo                               ; cqo
cdq                               ; cdq
cwde                              ; cwde
pushfq                            ; pushfq
popfq                             ; popfq
rep movsq                         ; rep movsq
rep stosq                         ; rep stosq
rep stosb                         ; rep stosb
lodsq                             ; lodsq
repne scasb                       ; repne scasb
call start                        ; call    -$13e ($0000000000401000)
call rax                          ; call    rax
call r11                          ; call    r11
call [rax+8]                      ; call    qword ptr [rax+8]
call [rel start]                  ; call    qword ptr [rip-$14c]
jmp r10                           ; jmp     r10
jmp [rel start]                   ; jmp     qword ptr [rip-$155]
jmp qword [rdx+rax*8]             ; jmp     qword ptr [rdx+rax*8]
jmp near start                    ; jmp     -$15d ($0000000000401000)
jmp short here                    ; jmp     +6 ($0000000000401165)
jne start                         ; jnz     -$165 ($0000000000401000)
here:
je short here                     ; jz      -2 ($0000000000401165)
jrcxz here                        ; jrcxz   -4 ($0000000000401165)
jecxz here                        ; jecxz   -7 ($0000000000401165)
loop here                         ; loop    -9 ($0000000000401165)
push qword [rax]                  ; push    qword ptr [rax]
pop qword [rbx+8]                 ; pop     qword ptr [rbx+8]
leave                             ; leave
ret                               ; ret
ret 16                            ; ret     $10
syscall                           ; syscall
ud2                               ; ud2
endbr64                           ; endbr64
nop                               ; nop
nop dword [rax+rax]               ; nop     dword ptr [rax+rax]
nop word [rax+rax+0]              ; nop     word ptr [rax+rax]
int3                              ; int     3
hlt                               ; hlt
mov cr3, rax                      ; mov     cr3, rax
mov rax, cr0                      ; mov     rax, cr0
movq xmm0, rax                    ; movq    xmm0, rax
movq rcx, xmm1                    ; movq    rcx, xmm1
movd xmm2, eax                    ; movd    xmm2, eax
movq xmm8, [rsp]                  ; movq    xmm8, [rsp]
movsd xmm0, [rel start]           ; movsd   xmm0, [rip-$1ae]
movss xmm9, xmm10                 ; movss   xmm9, xmm10
movaps xmm15, [rsp+0x10]          ; movaps  xmm15, [rsp+$10]
movdqu [rdi], xmm3                ; movdqu  [rdi], xmm3
pxor xmm12, xmm12                 ; pxor    xmm12, xmm12
cvtsi2sd xmm0, rax                ; cvtsi2sd xmm0, rax
cvtsi2sd xmm1, ecx                ; cvtsi2sd xmm1, ecx
cvttsd2si rax, xmm0               ; cvttsd2si rax, xmm0
cvttss2si r8d, xmm1               ; cvttss2si r8d, xmm1
addsd xmm0, xmm11                 ; addsd   xmm0, xmm11
ucomisd xmm0, xmm1                ; ucomisd xmm0, xmm1
pshufd xmm0, xmm1, 0x1b           ; pshufd  xmm0, xmm1, $1b
fld qword [rsp]                   ; fld     qword ptr [rsp]
fstp st1                          ; fstp    st(1)
