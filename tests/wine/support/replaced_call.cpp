/*
 * Puts entries of the system call table back by copying the standard pointer over the current one,
 * whatever a test had set. The entries differ in function type, so a template does the copy and
 * each listed entry needs its own call. No record of what was replaced is needed, and a second run
 * changes nothing more.
 */
#include "support/replaced_call.h"

template <typename Call>
static void put_back(system_call<Call>& entry)
{
    entry.current = entry.standard;
}

void put_back_system_calls()
{
    // One line per entry of the table: a new entry without one fails here.
    static_assert(sizeof(system_call_table) == 20 * sizeof(system_call<void (*)()>), "an entry is not put back");
    put_back(g_system_calls.create_process);
    put_back(g_system_calls.create_thread);
    put_back(g_system_calls.create_job);
    put_back(g_system_calls.assign_to_job);
    put_back(g_system_calls.update_attribute);
    put_back(g_system_calls.read_file);
    put_back(g_system_calls.post_message);
    put_back(g_system_calls.get_message);
    put_back(g_system_calls.task_dialog);
    put_back(g_system_calls.set_file_information);
    put_back(g_system_calls.co_initialize);
    put_back(g_system_calls.co_create_instance);
    put_back(g_system_calls.co_uninitialize);
    put_back(g_system_calls.open_file);
    put_back(g_system_calls.query_object);
    put_back(g_system_calls.set_information_file);
    put_back(g_system_calls.create_mutex);
    put_back(g_system_calls.release_mutex);
    put_back(g_system_calls.read_folder_identity);
    put_back(g_system_calls.read_folder_index);
}
