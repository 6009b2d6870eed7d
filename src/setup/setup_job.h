// The setup's job: every process of the setup, so that it can be ended as a
// whole. Made with the child's start, ended and waited for at the setup's end
// or a stop; closed with the rest of the attempt (close_attempt). The handle
// is g_job; none when the system would not make one.
#pragma once

#include <windows.h>

// Makes g_job: kill-on-close, and telling a completion port of its own
// (g_job_port) when its last process has gone. g_job stays none when it
// cannot be made.
void create_setup_job();

// The suspended setup child is in the job: put there by its start (the job
// list), or else now (AssignProcessToJobObject), before it runs a single
// instruction, so that everything it starts is there too. False when the job
// did not take it.
bool put_in_setup_job(HANDLE process);

// Ends the setup's tree, once per attempt: everything in the job, or the
// setup process itself where the job never took it. Main thread at a stop,
// reader thread when the setup process has ended; never both.
void end_setup_tree();

// Waits, at most timeout_ms, until the job says its last process has gone:
// nothing of the setup then holds a file in the folder that the window goes
// on to remove. Returns at once, asking nothing, when there is no job or the
// job never took the setup. Reader thread.
void wait_for_setup_job(DWORD timeout_ms);
