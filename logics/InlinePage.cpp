// Block type 0: a whole application (a page) inside another, made from the
// block's "pageData" while the block is enabled and run at the block's place
// in every pass. Its named Input and Output blocks are the block's ports.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlock.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsPorts.h"

constexpr double INLINEPAGE_RETRY_S = 1;  // a page that fails to build is tried again at most this often

struct InlinePage {
    LogicsBlock* block;
    uint8_t* pageEnable;  // input "PageEnable"
    uint8_t pageEnabled;  // output "PageEnabled"
    uint8_t pageError;    // output "PageError"
    LogicsApp* page;
    double retryAt;       // monotonic seconds before which a failed page is not tried again
    uint8_t failPrinted;  // the failure line is printed once until the page is made
    char* pageText;       // "pageData" as compact text when it is an object, else NULL; owned
};

static void Logics_InlinePage_Work(void* instance, double now, int32_t tick)
{
    auto* p = (InlinePage*)instance;
    LogicsApp* owner = p->block->app;
    if (p->pageEnable)
        p->pageEnabled = *p->pageEnable;
    if (p->pageEnabled == 1 && !p->page && now >= p->retryAt) {
        const char* name = nullptr;
        LogicsBlock_GetConstant_STRING(p->block, "Name", &name);
        if (!p->pageText || LogicsApp_CreateText(owner->module, nullptr, p->pageText, strlen(p->pageText), owner, name,
                                                 p->failPrinted, &p->page) != 0) {
            p->page = nullptr;
            p->pageError = 1;
            p->failPrinted = 1;
            p->retryAt = now + INLINEPAGE_RETRY_S;
        } else {
            p->pageError = 0;
            p->failPrinted = 0;
            LogicsApp_ConnectBlocks(owner);
        }
    } else if (p->pageEnabled != 1 && p->page) {
        LogicsApp_Dispose(p->page);
        p->page = nullptr;
        LogicsApp_ConnectBlocks(owner);  // empties every slot that pointed into the page
    }
    if (p->page)
        LogicsApp_Work(p->page, now, tick);
}

// The page's port block of a port type: the Input or Output type number, 0 for none.
static uint32_t PortType(const char* type, bool input)
{
    if (strcmp(type, "BOOL") == 0)
        return input ? 2 : 3;
    if (strcmp(type, "DEC") == 0)
        return input ? 4 : 5;
    if (strcmp(type, "STRING") == 0)
        return input ? 6 : 7;
    return 0;
}

static int Logics_InlinePage_GetOutputPtr(void* instance, const char* type, const char* name, void** value)
{
    auto* p = (InlinePage*)instance;
    wrintf("Logics_InlinePage_GetOutputPtr(%p, %s, %s)\r\n", instance, type, name);
    if (strcmp(type, "BOOL") == 0 && strcmp(name, "PageEnabled") == 0)
        return *value = &p->pageEnabled, 1;
    if (strcmp(type, "BOOL") == 0 && strcmp(name, "PageError") == 0)
        return *value = &p->pageError, 1;
    uint32_t blockType = PortType(type, false);
    if (!p->page || !blockType)
        return 0;
    void* inner = LogicsApp_GetBlockByTypeAndName(p->page, blockType, name);
    return inner ? LogicsBlock_GetOutput(*(LogicsBlock**)inner, type, "Value", value) : 0;
}

static int Logics_InlinePage_GetInputPtr(void* instance, const char* type, const char* name, void*** slot)
{
    auto* p = (InlinePage*)instance;
    wrintf("Logics_InlinePage_GetInputPtr(%p, %s, %s)\r\n", instance, type, name);
    if (strcmp(type, "BOOL") == 0 && strcmp(name, "PageEnable") == 0)
        return *slot = (void**)&p->pageEnable, 1;
    if (!p->page) {
        wrintf("Logics_InlinePage_GetInputPtr: App is NULL\r\n");
        return 0;
    }
    uint32_t blockType = PortType(type, true);
    if (blockType == 2)
        wrintf("Searching for BooleanInput %s\r\n", name);
    void* inner = blockType ? LogicsApp_GetBlockByTypeAndName(p->page, blockType, name) : nullptr;
    if (!inner)
        return 0;
    *slot = Logics_InputBlock_PagePort(inner);
    return 1;
}

static void Logics_InlinePage_Dispose(void* instance)
{
    auto* p = (InlinePage*)instance;
    LogicsApp_Dispose(p->page);
    JSON_FreeText(p->pageText);
    WAllocator_Free(p);
}

int Logics_InlinePage_Initialize(LogicsBlock* block, void** instance)
{
    auto* p = (InlinePage*)WAllocator_Calloc(sizeof(InlinePage));
    if (!p)
        return -1;
    p->block = block;
    p->pageEnabled = 1;
    LogicsBlock_GetConstant_BOOL(block, "Enabled", &p->pageEnabled);
    // The page is made from its text each time it is enabled: the document is not kept.
    json_t* data = jansson_object_get(block->json, "pageData");
    if (jansson_is_object(data) && !(p->pageText = jansson_dumps(data, JSON_COMPACT))) {
        WAllocator_Free(p);
        return -1;
    }
    block->Work = Logics_InlinePage_Work;
    block->GetOutputPtr = Logics_InlinePage_GetOutputPtr;
    block->GetInputPtr = Logics_InlinePage_GetInputPtr;
    block->Dispose = Logics_InlinePage_Dispose;
    *instance = p;
    return 0;
}

LogicsApp* Logics_InlinePage_GetPage(void* instance) { return ((InlinePage*)instance)->page; }
