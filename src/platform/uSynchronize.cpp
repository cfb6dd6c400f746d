// The synchronize queue: one process-wide list of steps, each with its own done flag the worker waits on.
#include "platform/uSynchronize.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kdn2 {

namespace {

struct TSyncStep {
    const std::function<void()>* Step = nullptr;
    bool Done = false;
    std::exception_ptr Error;
};

std::mutex g_Lock;
std::condition_variable g_Arrived;
std::condition_variable g_Finished;
std::deque<TSyncStep*> g_Queue;
// Static initialisation runs on the thread that enters main.
const std::thread::id g_MainThread = std::this_thread::get_id();

} // namespace

void Synchronize(const std::function<void()>& step)
{
    if (std::this_thread::get_id() == g_MainThread) {
        step();
        return;
    }
    TSyncStep item;
    item.Step = &step;
    std::unique_lock lock(g_Lock);
    g_Queue.push_back(&item);
    g_Arrived.notify_all();
    g_Finished.wait(lock, [&] { return item.Done; });
    if (item.Error) std::rethrow_exception(item.Error);
}

bool CheckSynchronize(int timeoutMs)
{
    std::unique_lock lock(g_Lock);
    if (g_Queue.empty() && timeoutMs > 0)
        g_Arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !g_Queue.empty(); });
    bool ran = false;
    while (!g_Queue.empty()) {
        TSyncStep* item = g_Queue.front();
        g_Queue.pop_front();
        // The lock is let go while the step runs: a step may start work that hands over steps of its own.
        lock.unlock();
        try {
            (*item->Step)();
        } catch (...) {
            item->Error = std::current_exception();
        }
        lock.lock();
        item->Done = true;
        g_Finished.notify_all();
        ran = true;
    }
    return ran;
}

} // namespace kdn2
