#include "hardware/HWFS_GUI.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/Console.h"
#include "Libs/HexBase64.h"
#include "Libs/WAllocator.h"

namespace {

constexpr size_t kLineMax = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* ErrorText(HWFS_GUI* c) { return HWFS_Error_String(c->hwfs->error); }

// The argument joined to the current directory's path.
std::string Join(HWFS_GUI* c, const char* argument)
{
    std::string path = HWFS_GetPath(c->hwfs, c->directory);
    if (path != "/")
        path += "/";
    return path + argument;
}

bool NeedFile(HWFS_GUI* c)
{
    if (c->file >= 0)
        return true;
    wrintf("No file open!\r\n");
    return false;
}

// A decimal or 0x number; false when the word is not one.
bool Number(const char* word, long long* out)
{
    if (!word || !*word)
        return false;
    char* end = nullptr;
    errno = 0;
    *out = strtoll(word, &end, 0);
    return errno == 0 && *end == 0;
}

void ChangeDirectory(HWFS_GUI* c, const char* argument)
{
    std::string path = !argument                     ? "/"
                       : strcmp(argument, "..") == 0 ? HWFS_GetParentPath(c->hwfs, c->directory)
                                                     : Join(c, argument);
    int h = HWFS_Open(c->hwfs, path.c_str(), "d");
    if (h < 0) {
        wrintf("%s\r\n", ErrorText(c));
        return;
    }
    if (c->directory >= 0)
        HWFS_Close(c->hwfs, c->directory);
    c->directory = h;
}

void Write(HWFS_GUI* c, const char* argument)
{
    if (!argument) {
        wrintf("Usage: write <data>\r\n");
        return;
    }
    uint32_t n = static_cast<uint32_t>(strlen(argument));
    if (HWFS_Write(c->hwfs, c->file, argument, n) == 0)
        wrintf("Writing data... done. (%i bytes written)\r\n", static_cast<int>(n));
    else
        wrintf("Writing data... error: %s\r\n", ErrorText(c));
}

void Seek(HWFS_GUI* c, const char* argument)
{
    long long delta = 0;
    if (!Number(argument, &delta)) {
        wrintf("Usage: seek <delta>\r\n");
        return;
    }
    int d = static_cast<int>(static_cast<int32_t>(delta));
    if (HWFS_Seek(c->hwfs, c->file, d) == 0)
        wrintf("Seeking %i... done. (Offset is %i)\r\n", d, static_cast<int>(HWFS_GetOffset(c->hwfs, c->file)));
    else
        wrintf("Seeking %i... error: %s\r\n", d, ErrorText(c));
}

void Delete(HWFS_GUI* c)
{
    if (HWFS_Delete(c->hwfs, c->file) != 0) {
        wrintf("Deleting file... error: %s\r\n", ErrorText(c));
        return;
    }
    c->file = -1;
    wrintf("Deleting file... done.\r\n");
}

void Read(HWFS_GUI* c, const char* argument)
{
    long long n = 0;
    uint32_t size = HWFS_GetSize(c->hwfs, c->file);
    if (!argument || !Number(argument, &n) || n < 0 || n > size)
        n = size;  // the buffer never outgrows the file
    std::vector<uint8_t> buffer(static_cast<size_t>(n) + 1);
    int r = HWFS_Read(c->hwfs, c->file, buffer.data(), static_cast<uint32_t>(n));
    if (r < 0) {
        wrintf("Reading data... error: %s\r\n", ErrorText(c));
        return;
    }
    wrintf("Reading data... done. (%i bytes read)\r\n", r);
    hex_printf(buffer.data(), static_cast<uint32_t>(r));
    fputs("\r\n", stdout);
}

void Fill(HWFS_GUI* c, char** words, int count)
{
    long long byte = 0, length = 0;
    if (count < 3 || !Number(words[1], &byte) || !Number(words[2], &length)) {
        wrintf("Usage: fill <offset> <length>\r\n");  // the first argument is the fill byte
        return;
    }
    long long room = static_cast<long long>(c->hwfs->memory->count) * HWFS_DATA_SIZE;
    if (length < 0 || length > room)
        length = room;  // past this the write fails for want of space anyway
    if (HWFS_Fill(c->hwfs, c->file, static_cast<uint8_t>(byte), static_cast<uint32_t>(length)) == 0)
        wrintf("Filling... done.\r\n");
    else
        wrintf("Filling... error: %s\r\n", ErrorText(c));
}

}  // namespace

int HWFS_NewGUI(HWFS* hwfs, HWFS_GUI** console)
{
    int h = HWFS_Open(hwfs, "/", "d");
    if (h < 0) {
        hwfs->error = errno = HWFS_ROOT_NOT_FOUND;
        return -1;
    }
    auto* c = static_cast<HWFS_GUI*>(WAllocator_Alloc(sizeof(HWFS_GUI)));
    if (!c) {
        HWFS_Close(hwfs, h);
        hwfs->error = errno = HWFS_OUT_OF_MEMORY;
        return -1;
    }
    *c = {hwfs, h, -1};
    *console = c;
    return 0;
}

void HWFS_GUI_Dispose(HWFS_GUI** console)
{
    if (!console || !*console)
        return;
    HWFS_GUI* c = *console;
    if (c->file >= 0)
        HWFS_Close(c->hwfs, c->file);
    if (c->directory >= 0)
        HWFS_Close(c->hwfs, c->directory);
    WAllocator_Free(c);
    *console = nullptr;
}

int HWFS_GUI_ParseWords(char* line, char* words[HWFS_GUI_MAX_WORDS + 1])
{
    int count = 0;
    char* r = line;
    char* w = line;  // quotes are dropped, so the words move left in place
    while (count < HWFS_GUI_MAX_WORDS) {
        while (IsBlank(*r))
            r++;
        if (!*r)
            break;
        words[count++] = w;
        bool quoted = false;
        while (*r && (quoted || !IsBlank(*r))) {
            if (*r == '"')
                quoted = !quoted, r++;
            else
                *w++ = *r++;
        }
        if (*r)
            r++;
        *w++ = 0;
    }
    if (count == 0)
        *line = 0;
    words[count] = count ? w - 1 : line;  // an empty text: the last word's terminator
    return count;
}

int HWFS_GUI_RunCommand(HWFS_GUI* c, const char* text)
{
    char line[kLineMax];
    snprintf(line, sizeof line, "%s", text ? text : "");
    char* words[HWFS_GUI_MAX_WORDS + 1];
    int count = HWFS_GUI_ParseWords(line, words);
    if (count == 0)
        return -1;
    const std::string command = words[0];
    const char* argument = count > 1 ? words[1] : nullptr;
    HWFS* fs = c->hwfs;
    if (command == "q" || command == "quit" || command == "exit")
        return 1;
    if (command == "format") {
        HWFS_Format(fs);
        wrintf("Formatting filesystem... done.\r\n");
    } else if (command == "ls") {
        HWFS_LS(fs, c->directory);
    } else if (command == "cd") {
        ChangeDirectory(c, argument);
    } else if (command == "mkdir") {
        if (!argument)
            wrintf("Usage: mkdir <path>\r\n");
        else if (HWFS_MakeDir(fs, Join(c, argument).c_str()) == 0)
            wrintf("Creating directory... done.\r\n");
        else
            wrintf("Creating directory... error: %s\r\n", ErrorText(c));
    } else if (command == "open") {
        if (c->file >= 0) {
            wrintf("A file is already open!\r\n");
        } else if (count < 3) {
            wrintf("Usage: open <path> <mode>\r\n");
        } else {
            std::string path = Join(c, argument);
            int h = HWFS_Open(fs, path.c_str(), words[2]);
            if (h < 0) {
                wrintf("Opening file (%s)... error: %s\r\n", path.c_str(), ErrorText(c));
            } else {
                c->file = h;
                wrintf("Opening file (%s)... done. (IsDir: %s)\r\n", path.c_str(),
                       HWFS_IsDirectory(fs, h) ? "True" : "False");
            }
        }
    } else if (command == "write") {
        if (NeedFile(c))
            Write(c, argument);
    } else if (command == "read") {
        if (NeedFile(c))
            Read(c, argument);
    } else if (command == "seek") {
        if (NeedFile(c))
            Seek(c, argument);
    } else if (command == "fill") {
        if (NeedFile(c))
            Fill(c, words, count);
    } else if (command == "offset") {
        if (NeedFile(c))
            wrintf("File offset: %u\r\n", HWFS_GetOffset(fs, c->file));
    } else if (command == "size") {
        if (NeedFile(c))
            wrintf("File size: %u\r\n", HWFS_GetSize(fs, c->file));
    } else if (command == "block") {
        if (NeedFile(c))
            wrintf("File start block: %u\r\n", HWFS_GetStartBlock(fs, c->file));
    } else if (command == "delete") {
        if (NeedFile(c))
            Delete(c);
    } else if (command == "file") {
        if (NeedFile(c))
            wrintf("File name: %s\r\n", HWFS_GetName(fs, c->file));
    } else if (command == "directory") {
        if (c->directory < 0)
            wrintf("No directory open!\r\n");
        else
            wrintf("Directory name: %s\r\n", HWFS_GetName(fs, c->directory));
    } else if (command == "close") {
        if (NeedFile(c)) {
            if (HWFS_Close(fs, c->file) != 0)
                wrintf("%s\r\n", ErrorText(c));
            c->file = -1;
        }
    } else if (command == "free") {
        uint32_t n = HardwareMemory_CountFreeBlocks(fs->memory);
        wrintf("Free blocks: %i (%2.2f kb)\r\n", static_cast<int>(n), n * 56.0 / 1024.0);
    } else {
        wrintf("Unknown command \"%s\"\r\n", words[0]);
    }
    return 0;
}
