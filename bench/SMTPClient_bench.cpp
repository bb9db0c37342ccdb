// Mails per second into a real SMTP server (aiosmtpd behind
// tests/support/smtp_fake.py) over one connection, side by side in one run:
// the SMTP client against Python's smtplib sending the same mails. Manual
// times are seconds per mail, so the ratio says how many times slower ours is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "services/SMTPClient.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

constexpr int kMails = 250;  // within the client's queue of 256
constexpr const char* kBody = "Boiler 3 is off.\r\nThe alarm was raised at 04:10.\r\n";

struct Server {
    vt::TempDir dir{false};
    uint16_t port = vt::FreePort();
    std::unique_ptr<vt::Peer> peer;
    bool ok;
    Server()
    {
        peer = std::make_unique<vt::Peer>(
            std::vector<std::string>{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/smtp_fake.py",
                                     std::to_string(port), dir / "record"});
        ok = vt::WaitForPort(port, 8000);
    }
};

int s_Sent;
void Done(SMTPClient*, SMTPClient_Message*, int status, void*) { s_Sent += status == 1; }

void BM_SmtplibMails(benchmark::State& state)
{
    Server server;
    if (!server.ok)
        return state.SkipWithError("python3-aiosmtpd is not installed");
    std::string script = "import smtplib,time\n"
                         "s=smtplib.SMTP('127.0.0.1'," +
                         std::to_string(server.port) +
                         ")\n"
                         "s.ehlo('Ostrel')\n"
                         "m='MIME-Version: 1.0\\r\\nFrom: vorn@example.com\\r\\nTo: owner@example.com\\r\\n"
                         "Subject: Alarm\\r\\nContent-Type: text/html; charset=utf-8\\r\\n\\r\\n" +
                         std::string("Boiler 3 is off.\\r\\nThe alarm was raised at 04:10.\\r\\n") +
                         "'\n"
                         "t=time.perf_counter()\n"
                         "for i in range(" +
                         std::to_string(kMails) +
                         "): s.sendmail('vorn@example.com',"
                         "['owner@example.com'],m)\n"
                         "print(time.perf_counter()-t)\ns.quit()\n";
    vt::WriteFile(server.dir / "send.py", script);
    for (auto _ : state) {
        double seconds = atof(vt::Sh("/usr/bin/python3 '" + server.dir / "send.py" + "'").c_str());
        if (seconds <= 0)
            return state.SkipWithError("smtplib gave no figure");
        state.SetIterationTime(seconds / kMails);
        state.counters["mails_per_s"] = kMails / seconds;
    }
}

void BM_SMTPClientMails(benchmark::State& state)
{
    Server server;
    if (!server.ok)
        return state.SkipWithError("python3-aiosmtpd is not installed");
    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(0, 100, 5, 10, 1000);
    SMTPClient* client;
    SMTPClient_Initialize("127.0.0.1", -1, server.port, nullptr, 0, nullptr, 0, &client);
    // Connected and greeted before the clock starts, as smtplib is.
    SMTPClient_Start(client);
    while (!client->ready)
        StateMachineWorker_Work(nullptr);
    for (auto _ : state) {
        s_Sent = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kMails; i++) {
            SMTPClient_Message* m;
            SMTPClient_CreateMessage(client, "vorn@example.com", "owner@example.com", &m);
            wString_Set(&m->subject, "Alarm");
            wString_Set(&m->body, kBody);
            if (SMTPClient_SendMessage(client, m, Done) != 0)
                SMTPClient_DisposeMessage(m);
        }
        while (client->queued)
            StateMachineWorker_Work(nullptr);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s_Sent != kMails)
            return state.SkipWithError("mails refused");
        state.SetIterationTime(seconds / kMails);
        state.counters["mails_per_s"] = kMails / seconds;
    }
    SMTPClient_Dispose(client);
    StateMachineWorker_Work(nullptr);
    StateMachineWorker_Dispose();
}

}  // namespace

BENCHMARK(BM_SmtplibMails)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SMTPClientMails)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_SMTPClientMails/iterations:1/manual_time", "BM_SmtplibMails/iterations:1/manual_time");
