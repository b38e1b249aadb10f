/*
 * Runs page and chat jobs through the real worker threads with handlers supplied by the tests, and
 * checks who serves a job, in what order, and what reaches its result. A test makes a job, starts
 * a worker or dispatcher on a channel, writes the job there and waits on its jobResult, which
 * carries either the response or the handler's exception. Page jobs share the server's timing
 * depth and log channel, while chat jobs get a depth and a text log channel of their own. Gates
 * hold a handler in place so that a test can look at the state in between. Values recorded by a
 * handler are read after the result is filled or under a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>
#include <vector>

#include "kol/Command.h"
#include "base/Exceptions.h"
#include "proxy/ChatDispatcher.h"
#include "proxy/LogThreads.h"
#include "proxy/PageWorker.h"
#include "proxy/ProxyFixture.h"
#include "proxy/RequestJob.h"
#include "proxy/ServerContext.h"
#include "base/TextLog.h"
#include "base/WatchedSteps.h"
#include "support/Process.h"

namespace wendgate {
namespace {

using KoL::HttpResponse;
using KoL::OptFormParameters;
using KoL::RefType;
using KoL::Uri;
using proxytest::filledSoon;

// The other fields keep their defaults, as the tests compare bodies alone.
HttpResponse answer(std::string body) {
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

using proxytest::Gate;

// The start-up objects of the worker threads, with a running log writer in
// the test's private working directory.
class Workers : public proxytest::PrivateDirectories {
protected:
    // Shared by the log writer, the server context and logLines, whose marker has to travel the
    // same way as the log lines.
    KoL::LogChannel logChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    KoL::LogChannel discardChannel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    KoL::LogListCell logList = std::make_shared<KoL::ExclusiveCell<std::vector<std::string>>>(std::vector<std::string>{});
    // A shared counter, so a test can read the depth that page jobs raise and lower.
    KoL::TimingDepth serverDepth = std::make_shared<KoL::Ref<std::int64_t>>(0);
    // Built from the three members above it. Members are initialised in the order of their
    // declaration, so this one has to stay below them.
    RefType server = makeServerContext(logChannel, logList, serverDepth);
    JobChannel pageJobs = std::make_shared<KoL::Channel<RequestJob>>();
    JobChannel chatJobs = std::make_shared<KoL::Channel<RequestJob>>();

    // The base set-up goes first, so that the log writer starts with the private directory already
    // in place.
    void SetUp() override {
        PrivateDirectories::SetUp();
        startLogWriter(logChannel);
        startDiscardThread(discardChannel);
    }

    // Without parameters the job stands for a request that has no form, which the download log
    // shows as Nothing.
    RequestJob pageJob(const std::string& uri, OptFormParameters parameters = std::nullopt) {
        RefType context = server;  // same log channel and server-wide depth as a page request
        return newRequestJob(KoL::mkUri(uri), std::move(parameters), context);
    }
    // The two pointers are replaced in a copy of the context, so the server's own channel and
    // depth stay as they are. The fresh counter starts at 0 even while a page job has raised the
    // server's.
    RequestJob chatJob(const std::string& uri) {
        RefType context = server;
        context.logStuff.textLogChannel = discardChannel;
        context.otherStuff.timingDepth = std::make_shared<KoL::Ref<std::int64_t>>(0);
        return newRequestJob(KoL::mkUri(uri), std::nullopt, context);
    }

    // Writes a marker action behind the log actions already in the channel and reads the file once
    // the marker has run. Call it after the jobs of interest are done, since lines written to the
    // channel later may be missing.
    std::vector<std::string> logLines(const std::string& file) {
        // The marker shares ownership of the cell. If the wait gives up, the log thread can still
        // set the cell after this method has returned.
        auto reached = std::make_shared<KoL::OneShot<KoL::Unit>>();
        logChannel->write([reached] { reached->set(KoL::Unit{}); });
        EXPECT_TRUE(filledSoon(*reached));
        std::istringstream in(proxytest::readFile(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST(ServerContext, CarriesOnlyTheLogChannelsTheLogListAndTheServerDepth) {
    auto channel = std::make_shared<KoL::Channel<KoL::LogAction>>();
    auto logList = std::make_shared<KoL::ExclusiveCell<std::vector<std::string>>>(std::vector<std::string>{});
    auto depth = std::make_shared<KoL::Ref<std::int64_t>>(0);
    RefType server = makeServerContext(channel, logList, depth);
    // These compare pointers: the context has to refer to the same objects, not to equal ones. One
    // channel serves both kinds of log.
    EXPECT_EQ(server.logStuff.textLogChannel, channel);
    EXPECT_EQ(server.logStuff.httpLogChannel, channel);
    EXPECT_EQ(server.logStuff.logListCell, logList);
    EXPECT_EQ(server.otherStuff.timingDepth, depth);
    EXPECT_FALSE(server.processingStuff);
    EXPECT_FALSE(server.otherStuff.connectionData);
    EXPECT_FALSE(server.otherStuff.sessionData);
    EXPECT_FALSE(server.stateLoaded);
}

TEST_F(Workers, PageJobsAreServedOneAfterTheOther) {
    Gate firstMayFinish;
    std::mutex mutex;
    std::vector<std::string> events;
    // Made before the worker starts, because the handler looks at the first job's result when it
    // serves the second.
    RequestJob first = pageJob("/first.php");
    bool firstDoneWhenSecondStarted = false;
    auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    // The gate is captured by copy, yet opening the test's own gate lets the handler pass, so
    // copies of a gate act as one.
    startPageWorker(server, pageJobs, [&, firstMayFinish](const Uri& uri, const OptFormParameters&, const RefType&) {
        record("start " + uri.path);
        if (uri.path == "/first.php") firstMayFinish.pass();
        else firstDoneWhenSecondStarted = first.jobResult->isFilled();
        record("end " + uri.path);
        return answer("page " + uri.path);
    });
    pageJobs->write(first);
    RequestJob second = pageJob("/second.php");
    pageJobs->write(second);
    // Waits until the first handler is running. The second job is already written by then, so a
    // worker that served jobs side by side could start it too early.
    ASSERT_TRUE(proxytest::eventually([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));
    firstMayFinish.open();
    // Asserted, so that a job that is never served ends the test here instead of blocking it in
    // wait() below.
    ASSERT_TRUE(filledSoon(*second.jobResult));
    EXPECT_EQ(first.jobResult->wait().body, "page /first.php");
    EXPECT_EQ(second.jobResult->wait().body, "page /second.php");
    // Says more than the list of events: the first result was already filled when the second
    // handler began, not merely its handler finished.
    EXPECT_TRUE(firstDoneWhenSecondStarted);
    EXPECT_EQ(events, (std::vector<std::string>{"start /first.php", "end /first.php", "start /second.php",
                                                 "end /second.php"}));
}

// In this serving mode a write to an idle worker runs the job inside write() itself, while a write
// to a busy one queues the job and returns. The test tells the two apart by thread ids and by
// whether write() has returned.
TEST_F(Workers, AJobWrittenWhileTheWorkerIsIdleIsServedByItsWriterAndTheOthersStillWaitTheirTurn) {
    Gate firstMayFinish;
    std::mutex mutex;
    std::vector<std::string> events;
    std::map<std::string, std::thread::id> servedBy;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    startPageWorker(
        server, pageJobs,
        [&, firstMayFinish](const Uri& uri, const OptFormParameters&, const RefType&) {
            // The counter is raised on entry and lowered on the way out, so a value of 2 here
            // means that two handlers ran at once.
            if (++running > 1) overlapped = true;
            {
                std::lock_guard lock(mutex);
                events.push_back(uri.path);
                servedBy[uri.path] = std::this_thread::get_id();
            }
            if (uri.path == "/first.php") firstMayFinish.pass();
            --running;
            return answer("page " + uri.path);
        },
        PageJobServing::WritingThreadWhenIdle);
    // Each job is written by a thread of its own that waits for its result,
    // as a connection thread does.
    struct Writer {
        // Calling it waits for the forked thread and gives the body that thread returned.
        KoL::Waiter<std::string> done;
        // Held by pointer, as the forked thread fills it in while the Writer is returned and moved
        // about.
        std::shared_ptr<std::thread::id> thread = std::make_shared<std::thread::id>();
        std::shared_ptr<std::atomic<bool>> written = std::make_shared<std::atomic<bool>>(false);
    };
    auto writeAndWait = [this](const std::string& path) {
        Writer w;
        RequestJob job = pageJob(path);
        w.done = KoL::forkWaiter([this, job, thread = w.thread, written = w.written] {
            *thread = std::this_thread::get_id();
            // When this thread serves the job, the call returns after the handler is done; when
            // the job is queued, it returns at once. The flag set next records which of the two
            // has happened so far.
            pageJobs->write(job);
            *written = true;
            return job.jobResult->wait().body;
        });
        return w;
    };
    Writer first = writeAndWait("/first.php");
    // The first job must be inside its handler before the others are written, or one of them could
    // find the worker idle and be served by its own writer.
    ASSERT_TRUE(proxytest::eventually([&] {
        std::lock_guard lock(mutex);
        return !events.empty();
    }));
    // While the first runs, the others queue; written in this order, they
    // are served in this order once it is done.
    std::vector<std::string> later = {"/second.php", "/third.php", "/fourth.php"};
    std::vector<Writer> laterWriters;
    for (const auto& path : later) {
        laterWriters.push_back(writeAndWait(path));
        // Waiting for each write to return before the next thread is forked fixes the order of the
        // queue; otherwise the three threads would race.
        ASSERT_TRUE(proxytest::eventually([&] { return laterWriters.back().written->load(); }));
    }
    // The first handler still stands at the gate, so its writer cannot have come back from
    // write().
    EXPECT_FALSE(first.written->load()) << "the first job was not served in its writer's thread";
    firstMayFinish.open();
    EXPECT_EQ(first.done(), "page /first.php");
    for (std::size_t i = 0; i < later.size(); ++i) EXPECT_EQ(laterWriters[i].done(), "page " + later[i]);
    EXPECT_EQ(events, (std::vector<std::string>{"/first.php", "/second.php", "/third.php", "/fourth.php"}));
    EXPECT_FALSE(overlapped);
    // The ids may be read without a lock here, since done() has waited for the threads that set
    // them.
    EXPECT_EQ(servedBy["/first.php"], *first.thread);
    EXPECT_NE(servedBy["/second.php"], *laterWriters[0].thread);
    // Nothing runs or waits now: the next job is served by its writer again.
    Writer next = writeAndWait("/next.php");
    EXPECT_EQ(next.done(), "page /next.php");
    EXPECT_EQ(servedBy["/next.php"], *next.thread);
}

TEST_F(Workers, AJobWhoseThreadIsGivenUpInAStepIsAnsweredAndTheNextJobsAreServed) {
    // "/stuck" pages never leave a step nothing stops; its pieces came to
    // the answer "given up".
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The flag is captured by shared pointer, because a thread that was given up may still be
    // reading it after the test has returned.
    auto handler = [release](const Uri& uri, const OptFormParameters&, const RefType&) {
        if (uri.path.starts_with("/stuck")) {
            // The callback supplies the job's response while the handler's own thread is still
            // spinning below, so the result is filled although the handler has not returned.
            KoL::WatchedStep step(
                0.05, [](KoL::TakeOver& takeOver) { takeOver.outcome = answer("given up"); },
                std::chrono::milliseconds(50));
            while (!*release) {
            }
        }
        return answer("page " + uri.path);
    };
    struct Case {
        const char* what;
        PageJobServing serving;
        // The last path is an ordinary page, which shows that jobs are still served after the
        // stuck ones.
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"the worker given up", PageJobServing::WorkerThread, {"/stuck.php", "/next.php"}},
        // The first is served by its writer, the second by the worker.
        {"its writer, then the worker given up", PageJobServing::WritingThreadWhenIdle,
         {"/stuck-1.php", "/stuck-2.php", "/next.php"}},
    };
    for (const auto& c : cases) {
        // A new channel and worker for each case, so threads given up in the first case have no
        // part in the second.
        JobChannel channel = std::make_shared<KoL::Channel<RequestJob>>();
        startPageWorker(server, channel, handler, c.serving);
        std::vector<RequestJob> jobs;
        for (const auto& path : c.paths) {
            jobs.push_back(pageJob(path));
            // Written by a thread of its own, as a connection thread does.
            KoL::forkThread([channel, job = jobs.back()] { channel->write(job); });
            // The pause lets a job reach the channel before the next is written, which settles who
            // serves which. Nothing follows the last job, so it needs none.
            if (path != c.paths.back()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            ASSERT_TRUE(filledSoon(*jobs[i].jobResult)) << c.what << ": " << c.paths[i];
            EXPECT_EQ(jobs[i].jobResult->wait().body,
                      c.paths[i].starts_with("/stuck") ? "given up" : "page " + c.paths[i])
                << c.what;
        }
    }
    *release = true;
}

TEST_F(Workers, ChatJobIsAnsweredWhileAPageJobIsBlocked) {
    Gate pageMayFinish;
    startPageWorker(server, pageJobs, [pageMayFinish](const Uri&, const OptFormParameters&, const RefType&) {
        pageMayFinish.pass();
        return answer("page");
    });
    startChatDispatcher(chatJobs, [](const Uri& uri, const OptFormParameters&, const RefType& context) {
        // The blocked page job has raised the server's depth, so a chat job sharing that counter
        // would not read 0 here.
        EXPECT_EQ(context.otherStuff.timingDepth->read(), 0);
        return answer("chat " + uri.toString());
    });
    RequestJob page = pageJob("/main.php");
    pageJobs->write(page);
    RequestJob chat = chatJob("/newchatmessages.php?lasttime=1");
    chatJobs->write(chat);
    ASSERT_TRUE(filledSoon(*chat.jobResult));
    EXPECT_EQ(chat.jobResult->wait().body, "chat /newchatmessages.php?lasttime=1");
    // Still unfilled after the chat answer, which proves that the chat job did not wait for the
    // page job.
    EXPECT_FALSE(page.jobResult->isFilled());
    pageMayFinish.open();
    ASSERT_TRUE(filledSoon(*page.jobResult));
    EXPECT_EQ(page.jobResult->wait().body, "page");
}

TEST_F(Workers, ChatJobFailureReachesItsResult) {
    startChatDispatcher(chatJobs, [](const Uri&, const OptFormParameters&, const RefType&) -> HttpResponse {
        throw KoL::InternalError("chat broke");
    });
    RequestJob chat = chatJob("/submitnewchat.php");
    chatJobs->write(chat);
    ASSERT_TRUE(filledSoon(*chat.jobResult));
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the
    // type. An exception of another type passes the catch and is reported there.
    EXPECT_THROW(
        {
            try {
                chat.jobResult->wait();
            } catch (const KoL::InternalError& e) {
                EXPECT_EQ(e.message(), "chat broke");
                throw;
            }
        },
        KoL::InternalError);
}

TEST_F(Workers, FailingPageJobReachesItsResultAndTheNextStartsAtDepthZero) {
    testsupport::StdoutCapture out;
    // Stays at -1 if the handler never gets to the line that reads the depth.
    std::int64_t depthInsideSecond = -1;
    startPageWorker(server, pageJobs, [&](const Uri& uri, const OptFormParameters&, const RefType& context) {
        if (uri.path == "/fails.php") {
            // Fails inside a nested timed step, so two levels stay raised.
            logTimeInterval(context, "inner", []() -> int { throw KoL::UserError("handler broke"); });
        }
        depthInsideSecond = context.otherStuff.timingDepth->read();
        return answer("fine");
    });
    RequestJob failing = pageJob("/fails.php");
    pageJobs->write(failing);
    ASSERT_TRUE(filledSoon(*failing.jobResult));
    // One level for the "creating response" step and one for "inner": a step left by an exception
    // does not lower the depth again.
    EXPECT_EQ(serverDepth->read(), 2);
    try {
        failing.jobResult->wait();
        ADD_FAILURE() << "the failure did not reach the result";
    } catch (const KoL::UserError& e) {
        EXPECT_STREQ(e.what(), "user error (handler broke)");
    }
    RequestJob next = pageJob("/next.php");
    pageJobs->write(next);
    ASSERT_TRUE(filledSoon(*next.jobResult));
    EXPECT_EQ(next.jobResult->wait().body, "fine");
    // The worker sets the depth back to 0 before the job; with the two levels left over, this
    // would be 3.
    EXPECT_EQ(depthInsideSecond, 1);  // only its own "creating response" step
    EXPECT_EQ(serverDepth->read(), 0);
    std::vector<std::string> timing = logLines("timing-log.txt");
    // Three lines for each request. The failing one has its request line and two start lines,
    // since a step that throws writes no end line; the other has a request, a start and an end
    // line.
    ASSERT_EQ(timing.size(), 6u);
    EXPECT_EQ(timing[0], "request: /fails.php");
    // The first 38 characters are left unchecked. After them, depth 1 shows as " >]" and depth 2
    // as " :>]", with one colon for the further level.
    EXPECT_EQ(timing[1].substr(38), " >] creating response for: /fails.php");
    EXPECT_EQ(timing[2].substr(38), " :>] inner");
    EXPECT_EQ(timing[3], "request: /next.php");
    EXPECT_EQ(timing[4].substr(38), " >] creating response for: /next.php");
    // A search with rfind from position 0 matches at the start of the text alone, so the time
    // after the bracket may be anything.
    EXPECT_EQ(timing[5].substr(38).rfind(" <] creating response for: /next.php (", 0), 0u) << timing[5];
    // The inner step reports first, as the exception passes through it on its way to the outer
    // one.
    EXPECT_EQ(out.finish(),
              "log:inner exception: user error (handler broke)\n"
              "log:creating response for: /fails.php exception: user error (handler broke)\n");
}

TEST_F(Workers, RequestIsLoggedWithPasswordsMaskedWhileTheHandlerGetsThemAsTheyCame) {
    std::vector<OptFormParameters> seen;
    startPageWorker(server, pageJobs, [&](const Uri&, const OptFormParameters& parameters, const RefType&) {
        seen.push_back(parameters);
        return answer("");
    });
    // The quotes in the name check that the log escapes them, and "secure" that fields other than
    // the password are logged as they are.
    KoL::FormParameters login{{"loginname", "Me \"x\""}, {"password", "secret"}, {"secure", "0"}};
    RequestJob job = pageJob("/login.php?x=1", login);
    pageJobs->write(job);
    RequestJob plain = pageJob("/main.php");
    pageJobs->write(plain);
    ASSERT_TRUE(filledSoon(*plain.jobResult));
    // Needs no wait of its own: jobs are served in order, so the login is done once the later job
    // is.
    ASSERT_TRUE(job.jobResult->isFilled());
    EXPECT_EQ(seen, (std::vector<OptFormParameters>{login, std::nullopt}));
    EXPECT_EQ(logLines("files-downloaded.txt"),
              (std::vector<std::string>{
                  R"("proxy:/login.php?x=1"  Just [("loginname","Me \"x\""),("password","***"),("secure","0")])",
                  R"("proxy:/main.php"  Nothing)"}));
}

}  // namespace
}  // namespace wendgate
