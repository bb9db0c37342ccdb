// The item reader on any JSON text (date-times with long digit runs among
// them): an item that reads writes a text that reads again to the same text;
// lists stay within their bound; nothing leaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Libs/JSON/json_extend.h"
#include "schedules/wScheduleV2Item.h"

static std::string Write(const wScheduleV2Item* item)
{
    wString s;
    wString_Initialize(&s, 256);
    wScheduleV2Item_Write(item, &s);
    std::string out(s.text, s.length);
    wString_Dispose(&s);
    return out;
}

static wScheduleV2Item* Read(const std::string& text)
{
    json_value* tree = json_extend_parse(text.data(), text.size(), nullptr);
    wScheduleV2Item* item = nullptr;
    if (tree && wScheduleV2Item_Initialize(nullptr, tree, &item) < 0)
        item = nullptr;
    json_extend_free(tree);
    return item;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    wScheduleV2Item* item = Read(std::string((const char*)data, size));
    if (!item)
        return 0;
    if (item->outputs.count > wScheduleV2Item_ListMax || item->excludeRanges.count > wScheduleV2Item_ListMax ||
        item->excludeEvents.count > wScheduleV2Item_ListMax)
        abort();
    std::string once = Write(item);
    wScheduleV2Item* again = Read(once);
    if (!again || Write(again) != once) {
        fprintf(stderr, "written:\n%s\n", once.c_str());
        abort();
    }
    wScheduleV2Item_Dispose(again);
    wScheduleV2Item_Dispose(item);
    return 0;
}
