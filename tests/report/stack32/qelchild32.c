/* The 32-bit child of the stack-tracer test. It crashes on purpose three calls deep (main -> Outer ->
   Middle -> Inner, Inner writes through a null pointer); its SIGSEGV handler writes a dump of what the
   parent traces: the registers at the fault, the program's code and the thread's stack from the
   stack pointer up to its argument vector.

     qelchild32 <dump file>

   The dump, all numbers 32-bit little-endian:
     "QEL32DMP" Eip Esp Ebp CodeBase CodeSize StackBase StackSize <code bytes> <stack bytes>

   Built with frame pointers and without optimisation, statically, so that the code the parent loads
   from the file is the code that ran. Before the crash, Warm leaves return addresses of a deeper call
   chain on the stack, where Inner's uninitialised buffer keeps them: the tracer must not list them.
   The test finds the expected lines by the "line:" markers below. */

#define _GNU_SOURCE /* the register names of the signal context */
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

extern char __executable_start[];
extern char etext[];

static const char* dumpPath;
static uintptr_t stackTop;
static int sink;

static int WriteAll(int Fd, const void* Data, size_t Count) {
  const char* p = (const char*)Data;
  while (Count > 0) {
    ssize_t n = write(Fd, p, Count);
    if (n <= 0) return 0;
    p += n;
    Count -= (size_t)n;
  }
  return 1;
}

static void OnFault(int Signal, siginfo_t* Info, void* Context) {
  (void)Signal, (void)Info;
  const ucontext_t* uc = (const ucontext_t*)Context;
  uint32_t header[7];
  header[0] = (uint32_t)uc->uc_mcontext.gregs[REG_EIP];
  header[1] = (uint32_t)uc->uc_mcontext.gregs[REG_ESP];
  header[2] = (uint32_t)uc->uc_mcontext.gregs[REG_EBP];
  header[3] = (uint32_t)(uintptr_t)__executable_start;
  header[4] = (uint32_t)(etext - __executable_start);
  header[5] = header[1];
  header[6] = (uint32_t)(stackTop - header[1]);
  int fd = open(dumpPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int ok = fd >= 0 && WriteAll(fd, "QEL32DMP", 8) && WriteAll(fd, header, sizeof header) &&
           WriteAll(fd, __executable_start, header[4]) && WriteAll(fd, (const void*)(uintptr_t)header[5], header[6]);
  if (fd >= 0) close(fd);
  _exit(ok ? 3 : 4);
}

__attribute__((noinline)) static void Deep(int Depth) {
  volatile char locals[48];
  memset((char*)locals, Depth, sizeof locals);
  if (Depth > 0) Deep(Depth - 1);
  sink += locals[0];
}

__attribute__((noinline)) void Warm(void) { Deep(6); }

__attribute__((noinline)) void Inner(void) {
  volatile char stale[96]; /* not initialised: keeps what Deep left */
  volatile int* nowhere = 0;
  (void)stale;
  *nowhere = sink; /* line:Inner */
}

__attribute__((noinline)) void Middle(void) {
  Inner(); /* line:Middle */
  sink += 2;
}

__attribute__((noinline)) void Outer(void) {
  Middle(); /* line:Outer */
  sink += 3;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  dumpPath = argv[1];
  stackTop = (uintptr_t)argv;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, 0) != 0) return 5;
  Warm();
  Outer(); /* line:main */
  return 0;
}
