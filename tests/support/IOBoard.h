#pragma once
// The simulated I/O board (tests/support/io_board.py) at the far end of a pty
// pair, with the near end open as the turn-taking link a board node uses, and
// a RAM board memory for the node. The scenario is written to the folder;
// the board's log lines are read back as JSON objects. Dispose the node
// before this goes: the link is this record's.
#include <jansson.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "com/vOduLink.h"
#include "support/FdCarrier.h"
#include "support/MemoryMedium.h"
#include "support/PtyPair.h"

namespace vt {

struct IOBoard {
    IOBoard(const TempDir& dir, json_t* scenario /* taken over */, int seconds) : log(dir / "board.log")
    {
        ok = pty.ok() && json_dump_file(scenario, (dir / "scenario.json").c_str(), 0) == 0;
        json_decref(scenario);
        if (!ok)
            return;
        const std::string program = std::string(VORN_SOURCE_DIR) + "/tests/support/io_board.py";
        peer = std::make_unique<Peer>(
            std::vector<std::string>{"python3", program, pty.b(), dir / "scenario.json", log, std::to_string(seconds)});
        fd = open(pty.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ok = fd >= 0 && memory.Mount() == 0;
        vOduLink_Initialize(&link, &fd, nullptr, FdRead, FdWrite, nullptr);
    }
    ~IOBoard()
    {
        Stop();
        vOduLink_Dispose(&link);
        if (fd >= 0)
            close(fd);
    }
    IOBoard(const IOBoard&) = delete;
    IOBoard& operator=(const IOBoard&) = delete;
    void Stop()
    {
        if (peer)
            peer->Stop(15);
    }
    // The board's log so far, one object a line; the caller releases them.
    std::vector<json_t*> ReadLog() const
    {
        std::vector<json_t*> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (json_t* j = json_loads(line.c_str(), 0, nullptr))
                out.push_back(j);
        return out;
    }

    bool ok = false;
    std::string log;
    PtyPair pty;
    std::unique_ptr<Peer> peer;
    int fd = -1;
    BoardMemory memory;
    vOduLink link{};
};

}  // namespace vt
