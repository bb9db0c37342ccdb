#pragma once
// A console over the block file system for inspecting and editing the board
// memory by hand: a current directory, at most one open file, one command line
// at a time, results printed with wrintf. The console owns its record and its
// two handles (HWFS_GUI_Dispose); the file system stays the caller's.
#include "hardware/HWFS.h"

constexpr int HWFS_GUI_MAX_WORDS = 15;

struct HWFS_GUI {
    HWFS* hwfs;     // not owned
    int directory;  // handle of the current directory, -1 none
    int file;       // handle of the open file, -1 none
};

int HWFS_NewGUI(HWFS* hwfs, HWFS_GUI** console);  // 0, -1 "/" cannot be opened (code 19)
void HWFS_GUI_Dispose(HWFS_GUI** console);        // closes its handles and frees it; NULL is ignored
// Splits the line in place at blanks (a double quote toggles a stretch where
// they do not split) into at most 15 words, words[count] = "": the count.
int HWFS_GUI_ParseWords(char* line, char* words[HWFS_GUI_MAX_WORDS + 1]);
int HWFS_GUI_RunCommand(HWFS_GUI* console, const char* line);  // 0, -1 empty line, 1 "q", "quit" or "exit"
