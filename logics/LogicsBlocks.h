#pragma once
// The Initialize of every built block type, for the type table
// (logics/LogicsBlock.cpp). Each type's other four functions stay in its source.
struct LogicsBlock;

int Logics_InlinePage_Initialize(LogicsBlock* block, void** instance);
int Logics_BooleanInput_Initialize(LogicsBlock* block, void** instance);
int Logics_BooleanOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_DecimalInput_Initialize(LogicsBlock* block, void** instance);
int Logics_DecimalOutput_Initialize(LogicsBlock* block, void** instance);
int Logics_StringInput_Initialize(LogicsBlock* block, void** instance);
int Logics_StringOutput_Initialize(LogicsBlock* block, void** instance);

struct LogicsApp;
LogicsApp* Logics_InlinePage_GetPage(void* instance);  // the page while it exists, else NULL
