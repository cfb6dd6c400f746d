// The query thread: one statement, query or disconnect of a connection on a worker thread, with every report
// handed to the owning thread through the synchronize queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kdn2 {

class TKdExConnection;
class TKdExParameters;

// What a pass of the query thread runs.
enum TThreadRunMode { trmQuery, trmExecute, trmDisconnect };

// The worker of an asynchronous statement. The connection fills the fields before Start, or, for a chained
// statement, inside a terminate report while the worker waits.
class TKdExQueryThread {
public:
    explicit TKdExQueryThread(TKdExConnection& connection);
    // Waits for the worker (running the steps it hands over meanwhile).
    ~TKdExQueryThread();
    TKdExQueryThread(const TKdExQueryThread&) = delete;
    TKdExQueryThread& operator=(const TKdExQueryThread&) = delete;

    TKdExConnection* Connection;
    // Statement or query; emptied when a pass ends, so a report that sets it again chains a new pass.
    std::string SQL;
    TKdExParameters* Params = nullptr;
    TThreadRunMode RunMode = trmExecute;
    // Query: a client-side set, all rows fetched in the worker unless SqlBackgroundFetch is on.
    bool IsBidiMode = false;
    bool UseMaxRecord = false;
    bool CachedUpdates = false;
    // The message of an error that escaped the whole run.
    std::string Error;
    // True while a terminate report of this thread runs on the owning thread.
    std::atomic<bool> RunningSqlTerminate{false};

    void Start();
    // Asks the worker to stop at its next look.
    void Terminate() { m_bTerminated.store(true); }
    bool Terminated() const { return m_bTerminated.load(); }
    // The worker's body has returned.
    bool Finished() const { return m_bFinished.load(); }
    // Waits for the worker, running the steps it hands to this thread meanwhile.
    void WaitFor();

private:
    void Execute();
    std::thread m_Thread;
    std::atomic<bool> m_bTerminated{false};
    std::atomic<bool> m_bFinished{false};
};

} // namespace kdn2
