#pragma once
// Starting other programs: always with an argument vector, never through a shell, so that no text
// given as an argument (a file name, a URL, a title) can change what runs.
//
// A program name without "/" is looked up in PATH by the caller's process before anything starts; the
// child gets no descriptor of ours but its standard input, output and error.
//
// Held start (for a restart): the child is made at once but waits, before it runs the program, until
// ReleaseHeldProcess lets it go (or drops it). Between the two the parent can prepare what the new
// process will read at its start, knowing its process id.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The program's full path: Name itself when it holds a "/" (and is an executable file), else the first
// executable file of that name in PATH; empty when there is none.
std::string FindProgramOnPath(const std::string& Name);

// Starts the program detached from our standard input (it reads /dev/null) and returns its process id,
// -1 when it could not start. The caller waits for it (WaitForProcess) or lets it run.
pid_t SpawnProgram(const std::vector<std::string>& Arguments);

// Waits for the process; its exit code, or -1 when it ended by a signal or cannot be waited for.
int WaitForProcess(pid_t Process);

// Runs the program with Input as its standard input and waits for it; its exit code, -1 when it did not
// start or ended by a signal.
int RunProgramWithInput(const std::vector<std::string>& Arguments, const std::string& Input);

// A child made held: its process id and the descriptor that releases it.
struct THeldProcess {
  pid_t Process = -1;
  int ReleaseFd = -1;
};
// Makes the held child that will run Arguments in WorkingFolder (empty: ours); Process -1 when the
// program cannot be found or the child not made.
THeldProcess StartHeldProcess(const std::vector<std::string>& Arguments, const std::string& WorkingFolder);
// Lets the child run the program (Run) or end at once without running it.
void ReleaseHeldProcess(THeldProcess& Held, bool Run);

// This process's own command line (program path as started, then its arguments).
std::vector<std::string> OwnCommandLine();
// Splits a command line text the way a program's arguments are read: blanks separate, double quotes
// group, and a backslash before a double quote makes it an ordinary character.
std::vector<std::string> SplitCommandLine(const std::string& Text);

}  // namespace platform
