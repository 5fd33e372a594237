bits 32
aaa
aad
aad 5
aam
aas
adc eax, [ebx+ecx*4+8]
add byte [eax], 1
add word [eax], 300
add esp, 16
addps xmm0, xmm1
addpd xmm2, [eax]
addss xmm1, xmm2
addsd xmm1, [esi+4]
addsubpd xmm0, xmm1
addsubps xmm0, xmm1
and ecx, 0xff00
andnps xmm3, xmm4
andpd xmm1, xmm2
arpl [eax], cx
bound eax, [ecx]
bsf eax, ecx
bsr edx, [esi]
bswap ebx
bt eax, 3
bt [ecx], edx
btc eax, ecx
btr dword [eax], 7
bts eax, ebx
call [0x403000]
call eax
call dword [eax+4]
call far [eax]
call 0x10:0x401000
cbw
cwde
cdq
cwd
clc
cld
cli
clts
cmc
cmovb eax, ecx
cmovge edx, [ebx]
cmp al, 5
cmpps xmm0, xmm1, 2
cmpsd xmm0, xmm1, 1
cmpsb
cmpsd
cmpsw
cmpxchg [ecx], edx
cmpxchg8b [esi]
comiss xmm0, xmm1
comisd xmm0, [eax]
cpuid
cvtdq2ps xmm0, xmm1
cvtps2dq xmm0, xmm1
cvttps2dq xmm0, xmm1
cvtpi2ps xmm0, mm1
cvtpi2pd xmm0, mm1
cvtsi2ss xmm0, eax
cvtsi2sd xmm1, [eax]
cvtps2pi mm0, xmm1
cvttps2pi mm0, xmm1
cvtss2si eax, xmm0
cvttsd2si eax, xmm0
cvtps2pd xmm0, xmm1
cvtpd2ps xmm0, xmm1
cvtsd2ss xmm0, xmm1
cvtss2sd xmm0, xmm1
cvttpd2dq xmm0, xmm1
cvtpd2dq xmm0, xmm1
cvtdq2pd xmm0, xmm1
daa
das
dec ecx
dec byte [eax]
div ecx
divps xmm0, xmm1
emms
enter 16, 0
femms
f2xm1
fabs
fadd dword [eax]
fadd qword [eax]
fadd st0, st3
fadd st3, st0
faddp st1, st0
fiadd dword [eax]
fiadd word [eax]
fbld [eax]
fbstp [eax]
fchs
fnclex
fcmovb st0, st1
fcmove st0, st2
fcmovbe st0, st3
fcmovu st0, st4
fcmovnb st0, st1
fcmovne st0, st2
fcmovnbe st0, st3
fcmovnu st0, st4
fcom dword [eax]
fcom st1
fcomp qword [eax]
fcomp st2
fcompp
fcomi st0, st1
fcomip st0, st1
fcos
fdecstp
fdiv dword [eax]
fdiv st0, st1
fdiv st1, st0
fdivp st1, st0
fdivr st0, st1
fdivr st1, st0
fdivrp st1, st0
ffree st1
ficom dword [eax]
ficomp word [eax]
fidiv dword [eax]
fidivr word [eax]
fild word [eax]
fild dword [eax]
fild qword [eax]
fimul dword [eax]
fincstp
fninit
fist dword [eax]
fistp word [eax]
fistp qword [eax]
fisttp dword [eax]
fisttp qword [eax]
fisttp word [eax]
fisub dword [eax]
fisubr word [eax]
fld dword [eax]
fld qword [eax]
fld tword [eax]
fld st1
fld1
fldcw [eax]
fldenv [eax]
fldl2e
fldl2t
fldlg2
fldln2
fldpi
fldz
fmul st0, st1
fmul st1, st0
fmulp st1, st0
fnop
fpatan
fprem
fprem1
fptan
frndint
frstor [eax]
fnsave [eax]
fscale
fsin
fsincos
fsqrt
fst dword [eax]
fst st1
fstp qword [eax]
fstp tword [eax]
fstp st1
fnstcw [eax]
fnstenv [eax]
fnstsw ax
fnstsw [eax]
fsub dword [eax]
fsub st0, st1
fsub st1, st0
fsubp st1, st0
fsubr st0, st1
fsubr st1, st0
fsubrp st1, st0
ftst
fucom st1
fucomp st1
fucompp
fucomi st0, st1
fucomip st0, st1
fxam
fxch st1
fxrstor [eax]
fxsave [eax]
fxtract
fyl2x
fyl2xp1
haddpd xmm0, xmm1
haddps xmm0, xmm1
hsubpd xmm0, xmm1
hsubps xmm0, xmm1
hlt
idiv dword [ecx]
imul ecx
imul eax, ecx
imul eax, ecx, 10
imul eax, [ecx], 1000
in al, 0x60
in eax, dx
in ax, dx
inc eax
inc word [eax]
insb
insd
insw
int 0x21
int3
int1
into
invd
invlpg [eax]
iretd
jo short $+10
jnz near $+1000
jecxz $+5
jmp short $+2
jmp near $+0x100
jmp [0x403004]
jmp [eax*4+0x403000]
jmp ecx
jmp 0x10:0x401000
lahf
lar eax, cx
lddqu xmm0, [eax]
ldmxcsr [eax]
lds eax, [ecx]
lea eax, [ebx+ecx*2+0x10]
lea esi, [esi+0]
leave
les eax, [ecx]
lfence
lfs eax, [ecx]
lgdt [eax]
lgs eax, [ecx]
lidt [eax]
lldt ax
lmsw ax
lock add [eax], ecx
lodsb
lodsd
lodsw
loop $+2
loope $+2
loopne $+2
lsl eax, ecx
lss esp, [eax]
ltr ax
maskmovq mm0, mm1
maskmovdqu xmm0, xmm1
maxps xmm0, xmm1
maxsd xmm0, xmm1
mfence
minps xmm0, xmm1
minss xmm0, xmm1
mov al, [0x403000]
mov eax, [0x403000]
mov [0x403000], al
mov [0x403000], eax
mov ax, [0x403000]
mov eax, fs:[0x18]
mov al, 1
mov eax, 0x12345678
mov ax, 0x1234
mov byte [eax], 1
mov dword [eax], 0x403000
mov ecx, eax
mov ax, es
mov es, ax
mov eax, cr0
mov cr3, eax
mov eax, dr7
mov dr0, eax
movapd xmm0, xmm1
movaps [eax], xmm1
movd mm0, eax
movd eax, mm0
movd xmm0, eax
movd [eax], xmm0
movddup xmm0, xmm1
movdq2q mm0, xmm1
movdqa xmm0, [eax]
movdqa [eax], xmm0
movdqu xmm0, [eax]
movdqu [eax], xmm0
movhlps xmm0, xmm1
movhpd xmm0, [eax]
movhps xmm0, [eax]
movhps [eax], xmm0
movlhps xmm0, xmm1
movlpd xmm0, [eax]
movlps xmm0, [eax]
movlps [eax], xmm0
movmskps eax, xmm0
movmskpd eax, xmm0
movntdq [eax], xmm0
movnti [eax], ecx
movntpd [eax], xmm0
movntps [eax], xmm0
movntq [eax], mm0
movq mm0, mm1
movq mm0, [eax]
movq [eax], mm0
movq xmm0, xmm1
movq xmm0, [eax]
movq [eax], xmm0
movq2dq xmm0, mm1
movsb
movsd
movsw
movsd xmm0, xmm1
movsd xmm0, [eax]
movshdup xmm0, xmm1
movsldup xmm0, xmm1
movss xmm0, [eax]
movss [eax], xmm0
movsx eax, byte [ecx]
movsx eax, cx
movupd xmm0, xmm1
movups xmm0, [eax]
movups [eax], xmm0
movzx eax, byte [ecx]
movzx eax, cx
mul ecx
mulps xmm0, xmm1
neg eax
nop
nop dword [eax]
not ecx
or al, 1
orps xmm0, xmm1
out 0x80, al
out dx, eax
outsb
outsd
packssdw mm0, mm1
packsswb xmm0, xmm1
packuswb mm0, [eax]
paddb mm0, mm1
paddd xmm0, xmm1
paddq mm0, mm1
paddsb mm0, mm1
paddsw mm0, mm1
paddusb mm0, mm1
paddusw mm0, mm1
paddw mm0, mm1
pand mm0, mm1
pandn xmm0, xmm1
pause
pavgb mm0, mm1
pavgw mm0, mm1
pavgusb mm0, mm1
pcmpeqb mm0, mm1
pcmpeqd mm0, mm1
pcmpeqw mm0, mm1
pcmpgtb mm0, mm1
pcmpgtd mm0, mm1
pcmpgtw mm0, mm1
pextrw eax, mm0, 1
pextrw eax, xmm0, 1
pf2id mm0, mm1
db 0x0f,0x0f,0xc1,0x1c
pfacc mm0, mm1
pfadd mm0, mm1
pfcmpeq mm0, mm1
pfcmpge mm0, mm1
pfcmpgt mm0, mm1
pfmax mm0, mm1
pfmin mm0, mm1
pfmul mm0, mm1
db 0x0f,0x0f,0xc1,0x8a
db 0x0f,0x0f,0xc1,0x8e
pfrcp mm0, mm1
pfrcpit1 mm0, mm1
pfrcpit2 mm0, mm1
pfrsqit1 mm0, mm1
pfrsqrt mm0, mm1
pfsub mm0, mm1
pfsubr mm0, mm1
pi2fd mm0, mm1
db 0x0f,0x0f,0xc1,0x0c
pinsrw mm0, eax, 1
pinsrw xmm0, [eax], 1
pmaddwd mm0, mm1
pmaxsw mm0, mm1
pmaxub mm0, mm1
pminsw mm0, mm1
pminub mm0, mm1
pmovmskb eax, mm0
pmovmskb eax, xmm0
db 0x0f,0x0f,0xc1,0xb7
pmulhuw mm0, mm1
pmulhw mm0, mm1
pmullw mm0, mm1
pmuludq mm0, mm1
pop eax
pop dword [eax]
pop es
pop fs
pop gs
popad
popfd
por mm0, mm1
prefetch [eax]
prefetchw [eax]
prefetchnta [eax]
prefetcht0 [eax]
prefetcht1 [eax]
prefetcht2 [eax]
psadbw mm0, mm1
pshufd xmm0, xmm1, 0x1b
pshufhw xmm0, xmm1, 0x1b
pshuflw xmm0, xmm1, 0x1b
pshufw mm0, mm1, 0x1b
pslld mm0, 3
pslld mm0, mm1
pslldq xmm0, 3
psllq xmm0, 3
psllw mm0, 3
psrad mm0, 3
psraw xmm0, 3
psrld mm0, 3
psrldq xmm0, 3
psrlq mm0, 3
psrlw mm0, 3
psrlw mm0, mm1
psubb mm0, mm1
psubd mm0, mm1
psubq mm0, mm1
psubsb mm0, mm1
psubsw mm0, mm1
psubusb mm0, mm1
psubusw mm0, mm1
psubw mm0, mm1
db 0x0f,0x0f,0xc1,0xbb
punpckhbw mm0, mm1
punpckhdq mm0, mm1
punpckhqdq xmm0, xmm1
punpckhwd mm0, mm1
punpcklbw mm0, mm1
punpckldq mm0, mm1
punpcklqdq xmm0, xmm1
punpcklwd mm0, mm1
push 1
push 0x12345678
push dword [eax]
push es
push cs
push ss
push ds
push fs
push gs
pushad
pushfd
pxor mm0, mm1
rcl eax, 1
rcr eax, cl
rcpps xmm0, xmm1
rcpss xmm0, xmm1
rdmsr
rdpmc
rdtsc
rep movsd
repne scasb
ret
ret 8
retf
retf 8
rol eax, 3
ror byte [eax], 1
rsm
rsqrtps xmm0, xmm1
sahf
sar eax, cl
sbb eax, 1
scasb
scasd
seto al
setnz byte [eax]
setg cl
sfence
sgdt [eax]
shl eax, 1
shld eax, ecx, 3
shld eax, ecx, cl
shr eax, 4
shrd eax, ecx, 3
shrd eax, ecx, cl
shufps xmm0, xmm1, 0x44
shufpd xmm0, xmm1, 1
sidt [eax]
sldt ax
smsw ax
sqrtps xmm0, xmm1
sqrtsd xmm0, xmm1
stc
std
sti
stmxcsr [eax]
stosb
stosd
str ax
sub eax, 5
subps xmm0, xmm1
sysenter
sysexit
syscall
sysret
test al, 1
test eax, 0x100
test ecx, edx
test byte [eax], 1
test dword [eax], 1
ucomiss xmm0, xmm1
ucomisd xmm0, xmm1
unpckhps xmm0, xmm1
unpcklpd xmm0, xmm1
verr ax
verw ax
wait
wbinvd
wrmsr
xadd [eax], ecx
xchg eax, ecx
xchg [eax], cl
xlatb
xor eax, eax
xorps xmm0, xmm0
xorpd xmm0, xmm0
clflush [eax]
mov eax, [ebp-8]
mov eax, [esp+4]
mov eax, [ebp+0x100]
mov eax, [ecx+edx]
mov eax, [edx*8]
mov eax, gs:[ecx+4]
db 0x67, 0x8b, 0x07
db 0x67, 0x8b, 0x46, 0x08
db 0x67, 0x8b, 0x86, 0x34, 0x12
db 0x67, 0x8b, 0x06, 0x34, 0x12
db 0x67, 0xa1, 0x34, 0x12
db 0x67, 0xe3, 0x00
; Encodings at the edges of the validity rules
db 0x0f, 0x0f, 0xc1, 0x01
db 0x0f, 0x0f, 0xc1, 0xb4
db 0xe8, 0x00, 0x00, 0x00, 0x00
db 0xd9, 0xd1
db 0xd9, 0xe2
db 0xda, 0xe8
db 0xdb, 0xe5
db 0xdf, 0xe1
db 0x8c, 0xf0
db 0x8e, 0xf8
db 0xfe, 0xd0
db 0xff, 0xf8
db 0xff, 0xd8
db 0xff, 0xe8
db 0x0f, 0x00, 0xf0
db 0x0f, 0x01, 0xe8
db 0x0f, 0x01, 0xc0
db 0x0f, 0x0d, 0x10
db 0x0f, 0x18, 0x20
db 0x0f, 0x20, 0x00
db 0x0f, 0x6c, 0xc1
db 0x0f, 0x71, 0xc0, 0x01
db 0x0f, 0x73, 0xe0, 0x01
db 0x0f, 0x7c, 0xc1
db 0x0f, 0xae, 0x20
db 0x0f, 0xae, 0xc0
db 0x0f, 0xb2, 0xc0
db 0x0f, 0xba, 0xe0, 0x01
db 0x0f, 0xd6, 0xc1
db 0x0f, 0xe6, 0xc1
db 0x0f, 0xf0, 0x00
db 0x62, 0xc0
db 0x8d, 0xc0
db 0xc4, 0xc0
db 0x0f, 0x0b
db 0xd8, 0xe4
db 0xdc, 0xe4
db 0xde, 0xd8
db 0xf6, 0x08, 0x01
db 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90
db 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90
db 0xf0, 0xf3, 0xa4
db 0xf2, 0xa6
db 0xf3, 0xc3
db 0x66, 0xf3, 0xa5
db 0x2e, 0x8b, 0x00
db 0x26, 0xa1, 0x00, 0x10, 0x00, 0x00
db 0x65, 0xff, 0x15, 0x00, 0x30, 0x40, 0x00
db 0x8b, 0x04, 0x25, 0x00, 0x30, 0x40, 0x00
db 0x8b, 0x44, 0x88, 0xfc
db 0x8b, 0x84, 0x88, 0x00, 0xff, 0xff, 0xff
db 0x8b, 0x00
db 0x67, 0x8b, 0x00
db 0x67, 0x8b, 0x01
db 0x67, 0x8b, 0x02
db 0x67, 0x8b, 0x03
db 0x67, 0x8b, 0x04
db 0x67, 0x8b, 0x05
db 0x67, 0x8b, 0x46, 0xfe
db 0x80, 0xc0, 0xff
db 0x83, 0xc0, 0xf6
db 0x69, 0xc0, 0x00, 0x00, 0x00, 0x80
db 0x6a, 0xff
db 0x6a, 0x80
db 0x68, 0xff, 0xff, 0xff, 0xff
db 0xeb, 0xfe
db 0xeb, 0x10
db 0xe9, 0x00, 0x00, 0x00, 0x00
db 0x74, 0xf0
db 0x66, 0xe8, 0x10, 0x00
db 0xd4, 0x0a
db 0xd5, 0x0b
db 0xcd, 0x03
db 0xdf, 0xe0
db 0x0f, 0xa5, 0xc8
db 0xd3, 0xe0
db 0xd1, 0xe0
db 0x9a, 0x78, 0x56, 0x34, 0x12, 0xcd, 0xab
db 0x66, 0xea, 0x78, 0x56, 0xcd, 0xab
db 0xc8, 0x00, 0x01, 0x02
db 0xc2, 0x10, 0x00
db 0x0f, 0x13, 0xc1
db 0x66, 0x0f, 0xd6, 0xc1
db 0xf3, 0x0f, 0xd6, 0xc1
db 0xf3, 0x0f, 0x7e, 0xc1
db 0xf3, 0x0f, 0x7e, 0x00
db 0x0f, 0x7e, 0x00
