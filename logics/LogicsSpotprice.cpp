// Spotprice, SpotpriceDisplacement and SpotpriceSelector: the spot-price
// feed's statistics as block outputs. Each block attaches to the feed
// (g_Spotprice) for its whole life; the last to go disposes it. They work on
// pulse ticks only. A span without a price shows as Error with zeroed outputs.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/wString.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"
#include "services/Spotprice.h"

namespace {

constexpr int QUARTERS = 96;
constexpr double MAX_SECONDS = 1e11;  // far beyond any calendar the conversions take

// seconds (an input) to epoch ms: false when not finite or out of range.
bool ToMs(double seconds, uint64_t* ms)
{
    // The negated range test also refuses NaN, because both comparisons are false for it, along
    // with negatives and infinity. The bound keeps the product below 1e14, well inside uint64_t,
    // and the cast drops fractions of a millisecond.
    if (!(seconds >= 0 && seconds < MAX_SECONDS))
        return false;
    *ms = uint64_t(seconds * 1000);
    return true;
}

int Attach(void* instance)
{
    // The feed is handed the instance pointer here and again in Detach, so both calls must get the
    // same block. Any nonzero result is logged and reduced to -1.
    if (int r = Spotprice_InitializeGlobal(instance); r != 0) {
        wrintf("Spotprice_InitializeGlobal: %i\r\n", r);
        return -1;
    }
    return 0;
}

void Detach(void* instance) { Spotprice_DisposeGlobal(instance); }

// ---- Spotprice ----------------------------------------------------------------

struct SpotpriceBlock {
    LogicsBlock* block;
    // The three In pointers are null while their port has no source, so the work function tests
    // each before reading it. A span counts only when both StartTime and EndTime are present; one
    // alone is ignored.
    double* typeIn;
    double* startIn;
    double* endIn;
    double price, time, timeToPrice;
    uint8_t error;
    // The Type constant is stored here as well. A connected Type input overwrites it, so the last
    // value read stays in force if the input later goes away.
    uint32_t type;  // the working Type
    DateTimeMS spanStart, spanEnd;
    SpotpriceStats span;
    float* chosenPrice;  // into span or the feed record; NULL none
    DateTimeMS* chosenTime;
    const SpotpriceStats* chosenStats;  // the statistics chosen from, NULL for a single price
};

void ClearOutputs(SpotpriceBlock* b)
{
    // This resets Error too, so a caller that wants the flag up must raise it after the call.
    b->price = b->time = b->timeToPrice = 0;
    b->error = 0;
}

void Choose(SpotpriceBlock* b, SpotpriceStats* s, int kind)
{
    // Kinds run 1 min, 2 mid, 3 average, 4 max. Only min and max belong to a moment, so mid and
    // average leave chosenTime alone; callers must null it first, or the time of an earlier choice
    // would be shown with the new price.
    b->chosenStats = s;
    switch (kind) {
    case 1: b->chosenPrice = &s->min, b->chosenTime = &s->minTime; break;
    case 2: b->chosenPrice = &s->mid; break;
    case 3: b->chosenPrice = &s->average; break;
    case 4: b->chosenPrice = &s->max, b->chosenTime = &s->maxTime; break;
    default: break;
    }
}

// A local date and time of ms rounded down to the hour: false when the zone is not applied.
bool HourOf(uint64_t ms, DateTimeMS* out)
{
    if (DateTimeMS_SetEpoch(out, ms) != 0)
        return false;
    // A -1 keeps that field, so year, month, date and hour stay and the rest become zero: 14:37:20
    // turns into 14:00:00.
    DateTimeMS_Set(out, -1, -1, -1, -1, 0, 0, 0);
    return true;
}

void SpotpriceWork(void* instance, double, int32_t)
{
    auto* b = (SpotpriceBlock*)instance;
    Spotprice* feed = g_Spotprice;
    if (!feed) {
        b->spanStart = b->spanEnd = DateTimeMS{};
        ClearOutputs(b);
        b->error = 1;
        return;
    }
    double t = b->type;
    if (b->typeIn) {
        if (std::isnan(*b->typeIn))
            return;  // an unknown input changes nothing
        // The range is tested while the value is still a double, because converting a negative or
        // oversized double to uint32_t is undefined. An input of 2.9 truncates to 2, while 16.5 is
        // out of range and becomes 0.
        t = *b->typeIn < 0 || *b->typeIn > 16 ? 0 : *b->typeIn;
    }
    uint32_t type = uint32_t(t);
    if (b->startIn && b->endIn) {
        uint64_t s_ms, e_ms;
        DateTimeMS s, e;
        if (!ToMs(*b->startIn, &s_ms) || !ToMs(*b->endIn, &e_ms) || !HourOf(s_ms, &s) || !HourOf(e_ms, &e))
            return;
        b->error = 0;
        // The span is queried again only when a rounded hour or the type changes: starts of 10:20
        // and 10:50 both mean 10:00 and reuse the result. A failed query leaves chosenPrice null,
        // which makes this test true again, so the next pulse retries.
        if (!(s.epoch == b->spanStart.epoch && e.epoch == b->spanEnd.epoch && type == b->type && b->chosenPrice)) {
            b->chosenPrice = nullptr, b->chosenTime = nullptr, b->chosenStats = nullptr;
            b->type = type;
            if (SpotpriceServer_GetSpanStats(feed, &s, &e, &b->span) != 0) {
                b->error = 1;
            } else {
                b->spanStart = s;
                b->spanEnd = e;
                // With a span, type 0 is the price at its first hour, written over span.mid, and
                // types 1 to 4 are the span's own statistics. Types 5 to 16 choose nothing here
                // and end as Error below.
                if (type == 0) {
                    SpotpriceServer_GetValue(feed, &s, &b->span.mid);  // no price at s: the mid stays
                    b->chosenPrice = &b->span.mid;
                } else if (type <= 4) {
                    Choose(b, &b->span, int(type));
                }
            }
        }
    } else {
        b->error = 0;
        if (!(type == b->type && b->chosenPrice)) {
            b->chosenPrice = nullptr, b->chosenTime = nullptr, b->chosenStats = nullptr;
            b->type = type;
            // Without a span the type selects a record and a kind: 0 is the current price, 1 to 4
            // and 9 to 12 use ahead, 5 to 8 today, 13 to 16 month. Type 10 gives 10 - 8 = 2, the
            // mid of ahead; type 16 gives 16 - 12 = 4, the max of month.
            if (type == 0)
                b->chosenPrice = &feed->current;
            else if (type <= 4 || (type >= 9 && type <= 12))
                Choose(b, &feed->ahead, int(type <= 4 ? type : type - 8));
            else if (type <= 8)
                Choose(b, &feed->today, int(type - 4));
            else if (type <= 16)
                Choose(b, &feed->month, int(type - 12));
        }
    }
    // A statistic of a span without a price is no price: markers and NaN never show.
    if (!b->chosenPrice || (b->chosenStats && SpotpriceStats_Empty(b->chosenStats))) {
        ClearOutputs(b);
        b->error = 1;
        return;
    }
    // The price is read through the pointer on every pulse, so new values in the feed's record
    // appear without a new choice.
    b->price = *b->chosenPrice;
    if (b->chosenTime) {
        // The epoch is in milliseconds and the outputs are in seconds. TimeToPrice is not clamped:
        // a minimum that lay ten minutes back reads -600.
        b->time = double(b->chosenTime->epoch) / 1000;
        b->timeToPrice = b->time - double(SystemTimeMS(nullptr)) / 1000;
    } else {
        b->time = b->timeToPrice = 0;
    }
}

// The type text must agree with the field behind the offset: DEC is a double, BOOL a uint8_t,
// STRING a wString. For an In row the field is a pointer to such a value, for an Out row the value
// itself.
constexpr LogicsPortRow s_SpotpricePorts[] = {
    {"DEC", "Type", LogicsPort_In, offsetof(SpotpriceBlock, typeIn)},
    {"DEC", "StartTime", LogicsPort_In, offsetof(SpotpriceBlock, startIn)},
    {"DEC", "EndTime", LogicsPort_In, offsetof(SpotpriceBlock, endIn)},
    {"DEC", "Price", LogicsPort_Out, offsetof(SpotpriceBlock, price)},
    {"DEC", "Time", LogicsPort_Out, offsetof(SpotpriceBlock, time)},
    {"DEC", "TimeToPrice", LogicsPort_Out, offsetof(SpotpriceBlock, timeToPrice)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(SpotpriceBlock, error)},
};
constexpr LogicsConstRow s_SpotpriceConstants[] = {{"Type", LogicsConst_ENUM, offsetof(SpotpriceBlock, type)}};

// ---- SpotpriceDisplacement ----------------------------------------------------

struct DisplacementBlock {
    LogicsBlock* block;
    double lower, higher, value;
    uint8_t error;
};

void DisplacementWork(void* instance, double, int32_t)
{
    auto* b = (DisplacementBlock*)instance;
    Spotprice* feed = g_Spotprice;
    b->lower = b->higher = b->value = 0;
    // The null test has to come first, since the second operand reads through feed.
    b->error = !feed || SpotpriceStats_Empty(&feed->today);  // without a price today there is no range
    // A flat day returns with zeros and no Error. Past this point min and max of today differ, and
    // the widening below can only move them apart, so hi - lo is never zero in the division.
    if (b->error || feed->today.min == feed->today.max)
        return;
    float lo = feed->today.min, hi = feed->today.max;
    // The range of today is widened by ahead. A NaN in ahead fails the comparison and leaves
    // today's bound in place.
    if (feed->ahead.min < lo)
        lo = feed->ahead.min;
    if (feed->ahead.max > hi)
        hi = feed->ahead.max;
    // This maps lo to +1, the middle to 0 and hi to -1. With lo 10 and hi 50, a price of 20 gives
    // 1 - 2 * 0.25 = 0.5, so Value and Higher are 50; a price of 45 gives -0.75, so Value is -75
    // and Lower 75.
    float v = 1.0f + ((feed->current - lo) / (hi - lo)) * -2.0f;
    b->value = 100.0 * double(v);
    if (v < 0)
        b->lower = 100.0 * double(std::fabs(v));
    else
        b->higher = 100.0 * double(v);
}

constexpr LogicsPortRow s_DisplacementPorts[] = {
    {"DEC", "Lower", LogicsPort_Out, offsetof(DisplacementBlock, lower)},
    {"DEC", "Higher", LogicsPort_Out, offsetof(DisplacementBlock, higher)},
    {"DEC", "Value", LogicsPort_Out, offsetof(DisplacementBlock, value)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(DisplacementBlock, error)},
};

// ---- SpotpriceSelector --------------------------------------------------------

struct SelectorBlock {
    LogicsBlock* block;
    double* quartersIn;
    double* timeIn;
    uint8_t output;
    double nextOn, nextOff, timeToNextOn, timeToNextOff;
    wString mapToday, mapTomorrow;
    uint8_t error;
    double quarters;  // the working Quarters
    uint8_t defaultState;
    // Between pulses both lists stand in time order with the chosen flags set. The refill test
    // reads entry 0 as the start of the day and the search for the next quarter uses the index as
    // a time, so no code may leave them sorted by price.
    SpotpriceValue today[QUARTERS], tomorrow[QUARTERS];
    SpotpriceValue beyond;  // the present quarter past the list's 96 (the 25-hour day), never chosen
};

void SelectorClear(SelectorBlock* b)
{
    // Only outputs are cleared; the quarter lists, quarters and defaultState survive.
    b->output = 0;
    b->nextOn = b->nextOff = b->timeToNextOn = b->timeToNextOff = 0;
    Logics_SetText(&b->mapToday, "", 0);
    Logics_SetText(&b->mapTomorrow, "", 0);
    b->error = 0;
}

bool HasAnyPrice(const SpotpriceValue* list)
{
    for (int i = 0; i < QUARTERS; i++)
        if (list[i].flags & SPOTPRICE_HAS_PRICE)
            return true;
    return false;
}

}  // namespace

void Logics_Spotprice_ClearOutputs(void* instance) { ClearOutputs((SpotpriceBlock*)instance); }
void Logics_SpotpriceSelector_ClearOutputs(void* instance) { SelectorClear((SelectorBlock*)instance); }

int Logics_SpotpriceSelector_GetOutput(void* instance, Spotprice* feed, const DateTimeMS* day, SpotpriceValue* list)
{
    // A list is fetched again when it starts at another midnight, as after the day changes, or
    // while any quarter lacks a price. Day must therefore be an exact local midnight. The result
    // is 1 for a list kept as it is, 0 for a fresh one and -1 when the fetch fails.
    bool refill = list[0].time.epoch != day->epoch;
    for (int i = 0; i < QUARTERS && !refill; i++)
        refill = !(list[i].flags & SPOTPRICE_HAS_PRICE);
    if (!refill)
        return 1;
    return SpotpriceServer_Getvalues(feed, day, list, QUARTERS) == 0 ? 0 : -1;
}

int Logics_SpotpriceSelector_SortSetOutput(void* instance, int count, SpotpriceValue* list, wString* map)
{
    SpotpriceServer_Sortvalues(list, QUARTERS, 0, 0);  // cheapest first; equal prices the earlier first
    int chosen = 0;
    // Walking from the cheapest, the first count quarters with a price are flagged; with fewer
    // priced quarters than count, all of those are. Other entries lose the flag, because a kept
    // list still carries the choice of the previous pulse.
    for (int i = 0; i < QUARTERS; i++) {
        SpotpriceValue& q = list[i];
        if (chosen < count && (q.flags & SPOTPRICE_HAS_PRICE)) {
            q.flags |= SPOTPRICE_CHOSEN;
            chosen++;
        } else {
            q.flags &= uint8_t(~SPOTPRICE_CHOSEN);
        }
    }
    // Back to time order, so that character 41 of the map stands for quarter 41 of the day.
    SpotpriceServer_Sortvalues(list, QUARTERS, 1, 0);
    char text[QUARTERS + 1];
    for (int i = 0; i < QUARTERS; i++)
        text[i] = !(list[i].flags & SPOTPRICE_HAS_PRICE) ? '?' : (list[i].flags & SPOTPRICE_CHOSEN) ? '1' : '0';
    text[QUARTERS] = 0;
    // The text is replaced only when it differs. Testing the length first ensures that memcmp has
    // 96 characters to read.
    if (map->length != QUARTERS || memcmp(map->text, text, QUARTERS) != 0)
        Logics_SetText(map, text, QUARTERS);
    return 0;
}

int Logics_SpotpriceSelector_GetNext(void* instance, uint64_t time, int value, SpotpriceValue** out)
{
    auto* b = (SelectorBlock*)instance;
    // The quarters elapsed since local midnight, as the list steps: beyond 95 (the
    // 25-hour day's last hour) today has nothing left.
    uint64_t start = b->today[0].time.epoch;
    // A time before the list's start gives 0 instead of a wrapped unsigned difference. At 10:20,
    // 620 minutes after midnight on an ordinary day, the index is 41, the quarter that began at
    // 10:15.
    uint64_t q = time >= start ? (time - start) / SPOTPRICE_INTERVAL_MS : 0;
    auto Matches = [value](const SpotpriceValue& v) { return ((v.flags & SPOTPRICE_CHOSEN) != 0) == (value != 0); };
    // Quarters past the list are never chosen, so the present one answers a search for off. A
    // search for on falls through to tomorrow.
    if (q >= QUARTERS && value == 0) {
        b->beyond = {};
        DateTimeMS_SetEpoch(&b->beyond.time, start + q * SPOTPRICE_INTERVAL_MS);
        return *out = &b->beyond, 0;
    }
    // The search starts with the present quarter, so the result may have begun before time;
    // SelectorWork relies on that to tell whether the state already holds. A quarter without a
    // price counts as off. The returned pointer aims into the block and is good only until the
    // lists are next filled or sorted.
    for (uint64_t i = q; i < QUARTERS; i++)
        if (Matches(b->today[i]))
            return *out = &b->today[i], 0;
    for (int i = 0; i < QUARTERS; i++)
        if (Matches(b->tomorrow[i]))
            return *out = &b->tomorrow[i], 0;
    return -1;
}

namespace {

void SelectorWork(void* instance, double, int32_t)
{
    auto* b = (SelectorBlock*)instance;
    Spotprice* feed = g_Spotprice;
    if (!feed) {
        SelectorClear(b);
        b->error = 1;
        return;
    }
    // The clock is the fallback; a connected Time input replaces it through ToMs, and everything
    // below then works from that instant.
    uint64_t now = SystemTimeMS(nullptr);
    if ((b->quartersIn && std::isnan(*b->quartersIn)) || (b->timeIn && !ToMs(*b->timeIn, &now)))
        return;  // an unknown input changes nothing
    DateTimeMS day;
    if (DateTimeMS_SetEpoch(&day, now) != 0)
        return;
    b->error = 0;
    b->output = b->defaultState;
    if (b->quartersIn)
        b->quarters = *b->quartersIn;
    b->quarters = b->quarters > QUARTERS ? QUARTERS : b->quarters < 0 ? 0 : b->quarters;
    DateTimeMS_Set(&day, -1, -1, -1, 0, 0, 0, 0);
    int count = int(b->quarters);
    // Both 0 and 1 lead to a new selection, because count may have changed even when the list has
    // not.
    if (Logics_SpotpriceSelector_GetOutput(b, feed, &day, b->today) >= 0)
        Logics_SpotpriceSelector_SortSetOutput(b, count, b->today, &b->mapToday);
    else
        Logics_SetText(&b->mapToday, "", 0);
    DateTimeMS_AddDays(&day, 1);
    if (Logics_SpotpriceSelector_GetOutput(b, feed, &day, b->tomorrow) >= 0)
        Logics_SpotpriceSelector_SortSetOutput(b, count, b->tomorrow, &b->mapTomorrow);
    else
        Logics_SetText(&b->mapTomorrow, "", 0);
    b->nextOn = b->nextOff = b->timeToNextOn = b->timeToNextOff = 0;
    SpotpriceValue *on = nullptr, *off = nullptr;
    bool foundOn = Logics_SpotpriceSelector_GetNext(b, now, 1, &on) == 0;
    bool foundOff = Logics_SpotpriceSelector_GetNext(b, now, 0, &off) == 0;
    if (foundOn) {
        b->nextOn = double(on->time.epoch) / 1000;
        // Output has to be set before the next line, which uses it to avoid an unsigned
        // subtraction below zero.
        b->output = now >= on->time.epoch;
        b->timeToNextOn = b->output ? 0 : double(on->time.epoch - now) / 1000;
    } else {
        b->output = 0;
        b->nextOn = b->timeToNextOn = -1;
    }
    if (foundOff) {
        b->nextOff = double(off->time.epoch) / 1000;
        // This agrees with the value from the on search. With 10:15 to 10:45 chosen and 10:20 now,
        // on is 10:15 and off 10:45: Output is 1, TimeToNextOn 0 and TimeToNextOff 1500. At 10:50
        // off is the present quarter, so Output is 0.
        b->output = now < off->time.epoch;
        b->timeToNextOff = b->output ? double(off->time.epoch - now) / 1000 : 0;
    } else {
        // No off quarter is left, so every remaining one is chosen and the output is on if there
        // was any to find.
        b->output = foundOn;
        b->nextOff = b->timeToNextOff = -1;
    }
    if (!HasAnyPrice(b->today) && !HasAnyPrice(b->tomorrow))
        b->output = b->defaultState;  // nothing to choose from: the configured state
}

constexpr LogicsPortRow s_SelectorPorts[] = {
    {"DEC", "Quarters", LogicsPort_In, offsetof(SelectorBlock, quartersIn)},
    {"DEC", "Time", LogicsPort_In, offsetof(SelectorBlock, timeIn)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(SelectorBlock, output)},
    {"DEC", "NextOn", LogicsPort_Out, offsetof(SelectorBlock, nextOn)},
    {"DEC", "NextOff", LogicsPort_Out, offsetof(SelectorBlock, nextOff)},
    {"DEC", "TimeToNextOn", LogicsPort_Out, offsetof(SelectorBlock, timeToNextOn)},
    {"DEC", "TimeToNextOff", LogicsPort_Out, offsetof(SelectorBlock, timeToNextOff)},
    {"STRING", "MapToday", LogicsPort_Out, offsetof(SelectorBlock, mapToday)},
    {"STRING", "MapTomorrow", LogicsPort_Out, offsetof(SelectorBlock, mapTomorrow)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(SelectorBlock, error)},
};
constexpr LogicsConstRow s_SelectorConstants[] = {
    {"Quarters", LogicsConst_WLDEC, offsetof(SelectorBlock, quarters), 5.0},
    {"DefaultState", LogicsConst_BOOL, offsetof(SelectorBlock, defaultState)},
};

constexpr LogicsTypeDesc s_Spotprice{1401, "Spotprice", sizeof(SpotpriceBlock), s_SpotpricePorts, s_SpotpriceConstants,
                                     {},   1,           SpotpriceWork,          Attach,           Detach};
constexpr LogicsTypeDesc s_SpotpriceDisplacement{
    1402,  "SpotpriceDisplacement", sizeof(DisplacementBlock), s_DisplacementPorts, {}, {}, 1, DisplacementWork, Attach,
    Detach};
constexpr LogicsTypeDesc s_SpotpriceSelector{1403,
                                             "SpotpriceSelector",
                                             sizeof(SelectorBlock),
                                             s_SelectorPorts,
                                             s_SelectorConstants,
                                             {},
                                             1,
                                             SelectorWork,
                                             Attach,
                                             Detach};

}  // namespace

LOGICS_BLOCK_TYPE(Spotprice, s_Spotprice)
LOGICS_BLOCK_TYPE(SpotpriceDisplacement, s_SpotpriceDisplacement)
LOGICS_BLOCK_TYPE(SpotpriceSelector, s_SpotpriceSelector)
