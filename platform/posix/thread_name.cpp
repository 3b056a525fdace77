/*
 * Names the calling thread through pthread_setname_np where it exists and does nothing elsewhere.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace kestrovan::platform {

// Linux rejects names longer than 15 bytes, hence the cut.
void name_this_thread(const std::string& name) {
#if defined(__linux__)
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());  // 15 characters at most
#elif defined(__APPLE__)
    ::pthread_setname_np(name.c_str());
#else
    (void)name;
#endif
}

}  // namespace kestrovan::platform
