#include "setup/setup_job.h"

#include "common/system_calls.h"
#include "setup/setup_state.h"

void create_setup_job()
{
    g_job_took_setup = false;
    g_job = g_system_calls.create_job(nullptr, nullptr);
    if (!g_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(g_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (!port)
        return;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
    association.CompletionKey = g_job;
    association.CompletionPort = port;
    if (SetInformationJobObject(g_job, JobObjectAssociateCompletionPortInformation, &association, sizeof association))
        g_job_port = port;
    else
        CloseHandle(port);
}

bool put_in_setup_job(HANDLE process)
{
    BOOL in_job = FALSE;
    if (g_job && !(IsProcessInJob(process, g_job, &in_job) && in_job))
        in_job = g_system_calls.assign_to_job(g_job, process);
    g_job_took_setup = g_job && in_job;
    return g_job_took_setup;
}

void end_setup_tree()
{
    // One way: the job where it has the setup, the process itself where the
    // job never took it. Never both: ending the setup process and its job at
    // once, from two threads, can make Wine 10's server spin while another
    // program holds process handles. (A stop that meets the setup's own end
    // can still come here from the reader and from the window: both then end
    // the same job.)
    if (g_job_took_setup)
        g_system_calls.end_job(g_job, 1);
    else if (g_proc)
        g_system_calls.end_process(g_proc, 1);
}

void wait_for_setup_job(DWORD timeout_ms)
{
    if (!g_job_took_setup || !g_job_port)
        return;  // nothing to hear the end from
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeout_ms)
            return;
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        if (!g_system_calls.wait_for_job_port(g_job_port, &message, &key, &detail, timeout_ms - elapsed))
            return;  // the bound has passed, or the port is broken
        if (key == reinterpret_cast<ULONG_PTR>(g_job) && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
            return;
    }
}
