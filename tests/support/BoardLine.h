#pragma once
// A whole board firmware update over serial lines: the firmware tree in a real
// nginx, the controller's update client on a turn-taking link over one socat
// pty pair, the line pacer (baud rate, lost messages) between that pair and a
// second one, and the simulated board program at the far end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Nginx.h"
#include "PtyPair.h"
#include "Support.h"

struct QuenthalBootloaderClient;

namespace vt {

class BoardLine {
public:
    // An image of imageSize bytes in records of chunk bytes; drops are the
    // pacer's "METHOD:N" losses.
    // python: the board's side is tests/support/quenthal_board.py instead of the C++ board program.
    explicit BoardLine(size_t imageSize, std::vector<std::string> drops = {}, int chunk = 200, int baud = 115200,
                       bool python = false);
    ~BoardLine();
    BoardLine(const BoardLine&) = delete;
    BoardLine& operator=(const BoardLine&) = delete;
    bool ok() const { return ok_; }
    bool Run(int timeout_ms);  // until the board program ends after its "Reboot"; true when it did
    std::vector<std::string> BoardLog() const;
    std::vector<std::string> LineLog() const;  // the pacer's lines
    uint64_t LineBytes() const;                // bytes the line carried, both directions
    std::string Flash() const { return ReadFile(dir_ / "flash.bin"); }
    const std::string& Image() const { return image_; }
    QuenthalBootloaderClient* client() const;

private:
    struct Stack;
    TempDir dir_{false};
    Nginx nginx_;
    PtyPair controller_, board_;
    std::unique_ptr<Peer> pacer_, program_;
    std::unique_ptr<Stack> stack_;
    std::string image_;
    bool ok_ = false;
};

std::vector<std::string> Lines(const std::string& text);

}  // namespace vt
