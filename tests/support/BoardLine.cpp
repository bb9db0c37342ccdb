#include "BoardLine.h"

#include <unistd.h>

#include <cstring>

#include "Libs/ComMessage.h"
#include "Libs/SystemTime.h"
#include "com/vOduLink.h"
#include "com/vOduNetwork.h"
#include "core/StateMachineWorker.h"
#include "hardware/QuenthalBootloaderClient.h"
#include "net/Serial.h"
#include "Shell.h"

namespace vt {

// The controller's side: serial line, turn-taking link, network layer, client.
struct BoardLine::Stack {
    Serial serial{};
    vOduLink link{};
    vOduNetwork net{};
    QuenthalBootloader_HWInfo info{};
    QuenthalBootloaderClient* client = nullptr;

    static int Open(void* s) { return Serial_Open(static_cast<Serial*>(s)); }
    static int Read(void* s, void* b, int n) { return Serial_Read(static_cast<Serial*>(s), b, n); }
    static int Write(void* s, const void* d, int n) { return Serial_Write(static_cast<Serial*>(s), d, n); }
    static int Close(void* s) { return Serial_Close(static_cast<Serial*>(s)); }
    static int Next(void* u, ComMessage* m, uint64_t now)
    {
        return QuenthalBootloaderClient_NextMessage(static_cast<Stack*>(u)->client, m, now);
    }
    static int Received(void* u, ComMessage* m, uint64_t now)
    {
        return QuenthalBootloaderClient_MessageReceived(static_cast<Stack*>(u)->client, m, now);
    }

    bool Start(const std::string& port, const std::string& folder, const std::string& url)
    {
        if (Serial_Initialize(&serial, port.c_str(), 115200, 0, 8, 1) != 0)
            return false;
        vOduLink_Initialize(&link, &serial, Open, Read, Write, Close);
        vOduNetwork_Initialize(&net, nullptr, nullptr);
        ComMessage_FuncOut_Set(&link.funcOut, &net, vOduNetwork_NextMessage, vOduNetwork_MessageReceived, nullptr);
        ComMessage_FuncIn_Set(&net.funcIn, &link, vOduLink_GetMaxSize);
        ComMessage_FuncOut_Set(&net.m_FuncOut, this, Next, Received, nullptr);
        return QuenthalBootloaderClient_Initialize(folder.c_str(), url.c_str(), nullptr, nullptr, &info, &client) == 0;
    }
    void Work()
    {
        uint64_t now = SystemMonotonicMS(nullptr);
        StateMachineWorker_Work(nullptr);
        QuenthalBootloaderClient_Work(client, now);
        vOduLink_Work(&link, now);
    }
    ~Stack()
    {
        QuenthalBootloaderClient_Dispose(client);
        for (int i = 0; i < 20000 && g_StateMachineWorker.tasks.count > 0; i++, usleep(100))
            StateMachineWorker_Work(nullptr);
        vOduLink_Dispose(&link);
        Serial_Dispose(&serial);
    }
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

BoardLine::BoardLine(size_t imageSize, std::vector<std::string> drops, int chunk, int baud, bool python)
{
    if (!nginx_.ok() || !controller_.ok() || !board_.ok())
        return;
    image_.resize(imageSize);
    for (size_t i = 0; i < imageSize; i++)
        image_[i] = char(i * 131 + (i >> 7));
    WriteFile(dir_ / "image.bin", image_);
    // The board announces model "HXT01", id 0, the stable line, firmware 131356.
    const std::string list = nginx_.root() + "/fw/HXT01/v0/production/stable";
    if (Sh("mkdir -p " + list) == "<failed>" ||
        Sh("/usr/bin/python3 " VORN_SOURCE_DIR "/tests/support/ofw.py " + list +
           "/131357.ofw release=stable model=HXT01 id=0 version=131357 image=" + dir_ / "image.bin" +
           " chunk=" + std::to_string(chunk)) == "<failed>")
        return;
    WriteFile(list + "/index.html", R"({"list":[{"name":"131357.ofw","dir":false}]})");
    std::vector<std::string> pacer = {"/usr/bin/python3", VORN_SOURCE_DIR "/tests/support/pacer.py",
                                      controller_.b(),    board_.a(),
                                      dir_ / "line.log",  "baud=" + std::to_string(baud)};
    for (const std::string& d : drops)
        pacer.push_back("drop=" + d);
    // Each end is open before the board talks: a pty drops what nobody reads.
    stack_ = std::make_unique<Stack>();
    if (!stack_->Start(controller_.a(), dir_ / "HW", nginx_.url("/fw")))
        return;
    for (int i = 0; i < 1000 && !stack_->link.connected; i++, usleep(1000))
        stack_->Work();
    pacer_ = std::make_unique<Peer>(pacer);
    for (int i = 0; i < 500 && ReadFile(dir_ / "line.log").rfind("ready", 0) != 0; i++, usleep(10000))
        stack_->Work();
    std::vector<std::string> board{VORN_BOARD};
    if (python)
        board = {"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/quenthal_board.py"};
    for (const std::string& arg : {board_.b(), dir_ / "flash.bin", dir_ / "board.log"})
        board.push_back(arg);
    program_ = std::make_unique<Peer>(board);
    ok_ = stack_->link.connected && ReadFile(dir_ / "line.log").rfind("ready", 0) == 0;
}

BoardLine::~BoardLine()
{
    stack_.reset();
    program_.reset();
    pacer_.reset();
}

bool BoardLine::Run(int timeout_ms)
{
    for (uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(timeout_ms); SystemMonotonicMS(nullptr) < end;) {
        stack_->Work();
        if (!program_->Running())
            return true;
        usleep(100);
    }
    return false;
}

std::vector<std::string> BoardLine::BoardLog() const { return Lines(ReadFile(dir_ / "board.log")); }
std::vector<std::string> BoardLine::LineLog() const { return Lines(ReadFile(dir_ / "line.log")); }

uint64_t BoardLine::LineBytes() const
{
    uint64_t total = 0;
    for (const std::string& line : LineLog())
        if (line.rfind("drop", 0) != 0 && line.size() > 4)
            total += strtoull(line.c_str() + 4, nullptr, 10);
    return total;
}

QuenthalBootloaderClient* BoardLine::client() const { return stack_ ? stack_->client : nullptr; }

}  // namespace vt
