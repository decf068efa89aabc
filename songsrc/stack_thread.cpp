// Runs work on a thread of its own whose stack has a known size, whatever stack the caller has.
#include "songsrc/stack_thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>

namespace kestrune {

namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr thrown;
};

void* runJob(void* arg) {
    Job& job = *static_cast<Job*>(arg);
    try {
        (*job.work)();
    } catch (...) {
        job.thrown = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void runWithStack(size_t stackBytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "cannot start a thread");
    err = pthread_attr_setstacksize(&attr, stackBytes);
    Job job{&work, nullptr};
    pthread_t thread;
    if (err == 0) err = pthread_create(&thread, &attr, runJob, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) throw std::system_error(err, std::generic_category(), "cannot start a thread");
    pthread_join(thread, nullptr);
    if (job.thrown) std::rethrow_exception(job.thrown);
}

}  // namespace kestrune
