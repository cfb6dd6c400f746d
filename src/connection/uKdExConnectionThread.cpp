// The query thread's body and its report steps, each run on the owning thread while the worker waits.
#include "connection/uKdExConnectionThread.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "platform/uSynchronize.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

namespace {

using TClock = std::chrono::steady_clock;

// What the passes of one run share with their report steps.
struct TRunState {
    int64_t RecordsAffected = 0;
    std::string ErrorMessage;
    std::unique_ptr<TDataSet> DataSet;
    uint32_t nTime = 0;
    uint32_t nTimeFetchAll = 0;
    TClock::time_point Start;
};

// The tick-count milliseconds since the statement started, replaced by the finer clock's reading when the two
// agree to within 20 ms (the tick count can lag by a tick).
uint32_t ElapsedMs(const TKdExConnection& connection, const TRunState& state)
{
    const uint32_t ticks = GetTickCount() - connection.AsyncSqlStartTime();
    const double fine = std::chrono::duration<double, std::milli>(TClock::now() - state.Start).count();
    const auto rounded = static_cast<uint32_t>(std::llround(fine));
    return (rounded > ticks ? rounded - ticks : ticks - rounded) < 20 ? rounded : ticks;
}

// Runs the handler on the owning thread; its errors stay there.
void Report(TKdExQueryThread& thread, TKdExConnection& connection, int64_t records, const std::string& message,
            std::unique_ptr<TDataSet>& dataSet, uint32_t nTime, uint32_t nTimeFetchAll)
{
    // A copy: the handler may put the next statement, and with it a new handler, into the connection.
    const TKdSqlTerminateEvent handler = connection.OnSqlTerminate();
    if (!handler) return;
    thread.RunningSqlTerminate.store(true);
    try {
        handler(connection, records, message, dataSet, nTime, nTimeFetchAll);
    } catch (const std::exception& e) {
        // The handler is the owner's code and reports its own failures; one that escapes must not end the worker,
        // which still owes the connection its idle state, so the log keeps it instead.
        connection.Log().WriteError("The handler of a finished statement failed: " + std::string(e.what()));
    }
    thread.RunningSqlTerminate.store(false);
}

} // namespace

TKdExQueryThread::TKdExQueryThread(TKdExConnection& connection) : Connection(&connection) {}

TKdExQueryThread::~TKdExQueryThread() { WaitFor(); }

void TKdExQueryThread::Start()
{
    m_Thread = platform::StartThread("to run the statement", [this] { Execute(); });
}

void TKdExQueryThread::WaitFor()
{
    if (!m_Thread.joinable()) return;
    while (!Finished()) CheckSynchronize(20);
    m_Thread.join();
}

void TKdExQueryThread::Execute()
{
    RunningSqlTerminate.store(false);
    TRunState state;
    try {
        for (;;) {
            TKdExConnection& conn = *Connection;
            TKdExParameters* params = Params;
            auto begin = [&] {
                conn.AddRunning(+1);
                // Set while the worker waits, so the owner never sees the statement started and the connection idle.
                conn.SetIsBusySql(true);
            };
            auto end = [&] { conn.AddRunning(-1); };
            if (RunMode == trmDisconnect) {
                // A failure (a rollback the lost server refuses) reaches the owner through Error, as the
                // synchronous Disconnect raises it: the link may still be open.
                conn.Disconnect(false);
                break;
            }
            const bool query = RunMode == trmQuery;
            try {
                Synchronize(begin);
                conn.SetIsBusySql(true);
                try {
                    conn.SetAsyncSqlStartTime(GetTickCount());
                    state.Start = TClock::now();
                    state.DataSet.reset();
                    // A cancel that came before the statement reached the server could not break it off.
                    if (Terminated() || conn.CancelRequest()) throw TKdDBException(std::string(kSqlCancelledMessage));
                    if (query) {
                        state.DataSet = conn.CreateResultSet_(SQL, params, UseMaxRecord, IsBidiMode, CachedUpdates);
                        if (Terminated() || conn.CancelRequest()) {
                            state.DataSet.reset();
                        } else {
                            state.nTime = ElapsedMs(conn, state);
                            if (!Option().SqlBackgroundFetch && IsBidiMode) conn.FetchAll(state.DataSet);
                            if (Terminated() || conn.CancelRequest()) state.DataSet.reset();
                        }
                    } else {
                        state.RecordsAffected = conn.ExecuteSQL(SQL, params);
                    }
                } catch (...) {
                    conn.SetIsBusySql(false);
                    Synchronize(end);
                    throw;
                }
                conn.SetIsBusySql(false);
                Synchronize(end);
                SQL.clear();
                if (query) {
                    Synchronize([&] {
                        if (!conn.OnSqlTerminate()) {
                            state.DataSet.reset();
                            return;
                        }
                        state.nTimeFetchAll =
                            Option().SqlBackgroundFetch || !IsBidiMode ? state.nTime : ElapsedMs(conn, state);
                        Report(*this, conn, 0, {}, state.DataSet, state.nTime, state.nTimeFetchAll);
                        state.DataSet.reset();
                    });
                } else {
                    Synchronize([&] {
                        std::unique_ptr<TDataSet> none;
                        state.nTime = ElapsedMs(conn, state);
                        Report(*this, conn, state.RecordsAffected, {}, none, state.nTime, state.nTime);
                    });
                }
            } catch (const std::exception& e) {
                // A statement run in the background reports its failure to the owner's handler, as its result
                // would have been: the error is delivered, not dropped.
                SQL.clear();
                state.ErrorMessage = e.what();
                Synchronize([&] {
                    std::unique_ptr<TDataSet> none;
                    state.nTime = ElapsedMs(conn, state);
                    Report(*this, conn, query ? 0 : state.RecordsAffected, state.ErrorMessage,
                           query ? state.DataSet : none, state.nTime, state.nTime);
                    state.DataSet.reset();
                });
            }
            if (SQL.empty()) break;
        }
        Connection->SetSqlThread(nullptr);
    } catch (const std::exception& e) {
        // The owner raises it once the worker has finished.
        Error = e.what();
    } catch (...) {
        // Nothing may escape a thread's function: that would end the program without a message.
        Error = "Unknown error in the query thread.";
    }
    m_bFinished.store(true);
}

} // namespace kdn2
