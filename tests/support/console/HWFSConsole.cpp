// The block file system console over a board memory file, for end-to-end
// tests and by hand: HWFSConsole IMAGE reads command lines from standard
// input, echoes each as "> line" and runs it, until "q" or the end of input.
#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "hardware/FileEEPROM.h"
#include "hardware/HWFS.h"
#include "hardware/HWFS_GUI.h"
#include "hardware/HardwareMemory.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: HWFSConsole IMAGE\n");
        return 2;
    }
    FileEEPROM eeprom{};
    HardwareMemory memory{};
    HWFS hwfs{};
    if (FileEEPROM_Initialize(&eeprom, argv[1]) < 0)
        return 1;
    HardwareMemory_Initialize(&memory, &eeprom, 0x8000, FileEEPROM_MemoryRead, FileEEPROM_MemoryWrite);
    HWFS_Initialize(&hwfs, &memory);
    HWFS_GUI* console = nullptr;
    int code = HWFS_NewGUI(&hwfs, &console) == 0 ? 0 : 1;
    char line[512];
    while (console && fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        wrintf("> %s\r\n", line);
        if (HWFS_GUI_RunCommand(console, line) == 1)
            break;
    }
    HWFS_GUI_Dispose(&console);
    HWFS_Dispose(&hwfs);
    HardwareMemory_Dispose(&memory);
    FileEEPROM_Dispose(&eeprom);
    return code;
}
