// QORBokning: polls the booking service over HTTP for the next booking of one
// booking object and turns the kept answer into outputs (coming or running,
// seconds to start and end, title, a Swedish information text and the setpoint
// chosen by the booking's heating code). Works on pulse passes only; at most
// one request is in flight, and the client is released at the next pass.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/SystemTime.h"
#include "Libs/TimeText.h"
#include "Libs/wString.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"
#include "net/wHTTPClient.h"

// As the largest 32-bit value it also goes out unchanged through TimeToStart and TimeToEnd, so a
// reader of those outputs sees 4294967295 when there is no booking.
constexpr uint32_t kNone = 4294967295u;  // start or end not known

struct QORBokningBlock {
    LogicsBlock* block;
    double* setpHighIn;
    double* setpLowIn;
    double* setpCleanIn;
    double* setpointIn[5];  // heating codes -4 .. -8
    // Caps positive heating codes only; the setpoints picked by negative codes are not limited by
    // it.
    double* setpMaxIn;
    uint8_t hasBooking;
    uint8_t active;
    double timeToStart;
    double timeToEnd;
    wString nextTitle;
    double nextSetpoint;
    wString infoText;
    const char* address;  // the document's texts
    double port;
    const char* url;
    double updateInterval;
    const char* uuid;
    uint32_t nextRequest;  // monotonic seconds
    // Held apart from nextTitle because Outputs replaces the shown title once the booking has
    // passed, while this one stays as the server gave it.
    wString title;         // of the kept booking
    uint32_t start, end;   // epoch seconds, kNone
    int32_t heat;
    // Null when no request exists. Set while inFlight is 0 means the request is over and the next
    // pass must release the client.
    wHTTPClient* client;
    uint8_t inFlight;
};

static void SetText(wString* s, const char* text)
{
    // Writes only on a difference, since Outputs calls this every pass, mostly with the same text.
    if (wString_Compare(s, text) != 0)
        wString_Set(s, text);
}

// The setpoint of the kept heating code; false when SetpHigh is not connected.
static bool ChooseSetpoint(QORBokningBlock* q)
{
    if (!q->setpHighIn)
        return false;
    double high = *q->setpHighIn;
    int code = q->heat;
    // A positive code is itself the setpoint: 23 gives 23, or 21 when SetpMax is connected and
    // holds 21. Codes -4 to -8 index setpointIn as -4 - code, so -4 reads element 0 and -8 element
    // 4. Codes 0, -2 and those below -8 take SetpHigh.
    if (code > 0) {
        double v = float(code);  // the code passes through single precision
        q->nextSetpoint = q->setpMaxIn && *q->setpMaxIn < v ? *q->setpMaxIn : v;
    } else if (code == -1)
        q->nextSetpoint = Logics_Dec(q->setpLowIn, high);
    else if (code == -3)
        q->nextSetpoint = Logics_Dec(q->setpCleanIn, high);
    else if (code <= -4 && code >= -8)
        q->nextSetpoint = Logics_Dec(q->setpointIn[-4 - code], high);
    else
        q->nextSetpoint = high;
    return true;
}

// Derives the outputs from the kept booking and the current time alone, so the countdowns move on
// between requests and a failed request does not disturb them.
static void Outputs(QORBokningBlock* q, uint32_t now)
{
    bool none = q->start == kNone || q->end == kNone;
    // Both comparisons are strict. A booking from 1000 to 2000 is still running at 2000 with 0
    // seconds left and is gone at 2001; at 1000 it counts as coming, with 0 seconds to start.
    if (none || (q->start < now && q->end < now)) {
        q->hasBooking = 0, q->active = 0, q->timeToStart = q->timeToEnd = kNone;
        SetText(&q->nextTitle, "Ingen bokning");
        wString_Clear(&q->infoText);
        // A booking that has run out hands the setpoint back to SetpHigh. With no booking kept,
        // NextSetpoint stays as it was.
        if (!none && q->setpHighIn)
            q->nextSetpoint = *q->setpHighIn;
        return;
    }
    SetText(&q->nextTitle, q->title.text);
    wString_Clear(&q->infoText);
    q->hasBooking = 1;
    if (q->start < now) {
        // The test above has already sorted out bookings whose end has passed, so end is at least
        // now and the unsigned subtraction cannot wrap.
        q->active = 1, q->timeToStart = 0, q->timeToEnd = q->end - now;
        wString_Set(&q->infoText, "Avslutas om ");
        time_PrintFromSeconds(&q->infoText, q->end - now);
    } else {
        // Here start is at least now, and TakeReply accepts no end before its start, so neither
        // difference can wrap.
        q->active = 0, q->timeToStart = q->start - now, q->timeToEnd = q->end - now;
        wString_Set(&q->infoText, "Bokad om: ");
        time_PrintFromSeconds(&q->infoText, q->start - now);
    }
    ChooseSetpoint(q);  // a running booking after a restart gets its setpoint too
}

// A path that keeps the request line whole: printable, no spaces.
static bool PathAllowed(const char* url)
{
    // The cast to unsigned keeps bytes above 0x7f from comparing as negative and being refused
    // where char is signed. An empty path passes, because the loop never runs.
    for (const char* p = url; *p; p++)
        if ((unsigned char)*p <= ' ' || *p == 0x7f)
            return false;
    return true;
}

static void QORBokningWork(void* instance, double, int32_t)
{
    auto* q = (QORBokningBlock*)instance;
    // Comes before all the early returns, so the outputs are refreshed on every pass, whether or
    // not a request is due.
    Outputs(q, SystemTime());
    // PostStatus only clears inFlight, because it is still reading the client's response at that
    // point; the release waits for this pass.
    if (!q->inFlight && q->client) {
        wHTTPClient_Dispose(q->client);
        q->client = nullptr;
    }
    uint32_t m = uint32_t(SystemMonotonic());
    if (m < q->nextRequest)
        return;
    // After the release above, a client left here belongs to a request still under way. Looking
    // again in 10 seconds keeps a second one from starting.
    if (q->client) {
        q->nextRequest = m + 10;
        return;
    }
    int64_t interval = 0;
    Logics_ToInt64(q->updateInterval, &interval);
    // Set before the checks below, so a missing UUID or a refused URL gives one warning per
    // interval instead of one per pass. At 1000 with an interval of 300, the next try is at 1300.
    q->nextRequest = m + uint32_t(interval);
    if (!*q->uuid) {
        wrintf("Warning! No Schedule-UUID set for Logics_QORBokning!\r\n");
        return;
    }
    if (!PathAllowed(q->url)) {
        wrintf("Logics_QORBokning: the URL holds spaces or control characters; nothing sent\r\n");
        return;
    }
    wString uuid, body;
    // If this fails, body was either never reached or failed itself, so only uuid is disposed.
    if (wString_Initialize(&uuid, 64) != 0 || wString_Initialize(&body, 512) != 0) {
        wString_Dispose(&uuid);
        wrintf("Warning! Out of memory. Could not allocate data for POST-string for Logics_QORBokning_Work!\r\n");
        return;
    }
    // The order matters: the UUID is escaped before it is placed between the quotes of the body,
    // otherwise a quote inside it would end the JSON string early.
    bool made = wString_Set(&uuid, q->uuid) >= 0 && wString_ToJSONSafe(&uuid) == 0 &&
                wString_sprintf(&body, "{\"method\":\"getNext\",\"uuid\":\"%s\"}", uuid.text) >= 0;
    int64_t port = 0;
    Logics_ToInt64(q->port, &port);
    if (!made)
        wrintf("Warning! Out of memory. Could not allocate data for POST-string for Logics_QORBokning_Work!\r\n");
    else if (wHTTPClient_Initialize(q->address, uint16_t(port), &q->client) != 0) {
        // Cleared so that the next pass does not dispose a client that was never set up; the retry
        // comes after 10 seconds instead of the full interval.
        q->client = nullptr;
        q->nextRequest = m + 10;
    } else {
        wrintf("Logics_QORBokning_Post: \"%s\"\r\n", body.text);
        // The block itself travels as the user pointer and comes back in PostStatus. If the POST
        // is refused, inFlight is 0 while client is set, which makes the next pass release it.
        q->inFlight = wHTTPClient_POST(q->client, q->url, body.text, Logics_QORBokning_PostStatus, 20, q) == 0;
        if (!q->inFlight)
            q->nextRequest = m + 10;
    }
    wString_Dispose(&uuid);
    wString_Dispose(&body);
}

// Takes a complete reply; anything unreadable changes nothing.
static void TakeReply(QORBokningBlock* q, const char* text, size_t length)
{
    char error[json_error_max];
    json_value* tree = json_extend_parse(text, length, error);
    if (!tree) {
        wrintf("JSON error: %s\r\n", error);
        return;
    }
    // A reply without a readable "success" skips everything below, and the kept booking stands.
    int32_t success = 0;
    if (json_extend_getIntValueByName(tree, "success", &success) == 0) {
        // 0 carries a booking, 1 says there is none, and other values are only logged, leaving the
        // kept booking in force.
        if (success == 0) {
            const char* title = nullptr;
            if (json_extend_getStringValueByName(tree, "title", &title) == 0 && wString_Compare(&q->title, title) != 0)
                wString_Set(&q->title, title);
            // Read into locals first, so that start and end change together or not at all.
            uint32_t start = 0, end = 0;
            // An end before its start is no booking period either.
            if (json_extend_getUIntValueByName(tree, "start", &start) == 0 &&
                json_extend_getUIntValueByName(tree, "end", &end) == 0 && end >= start) {
                q->start = start, q->end = end;
                if (q->title.length == 0)
                    wString_Set(&q->title, "Extern bokning");
            } else
                wrintf("Logics_QORBokning: Server responded with no \"start\"-node or no \"end\"-node!\r\n");
            // A missing code becomes 0, which ChooseSetpoint answers with SetpHigh, so the code of
            // an earlier booking does not linger.
            int32_t heat = 0;
            q->heat = json_extend_getIntValueByName(tree, "heat", &heat) == 0 ? heat : 0;
        } else if (success == 1) {
            // Outputs reports no booking from the next pass on.
            q->start = q->end = kNone;
            SetText(&q->title, "Ingen bokning");
        } else
            wrintf("Logics_QORBokning: Failed to fetch data. Server responded with error: %i\r\n", success);
    }
    json_extend_free(tree);
}

// Ends the request on a timeout or a response; other events leave inFlight set, and the client
// stays in use.
uint8_t Logics_QORBokning_PostStatus(wHTTPClient* client, int event, void* user)
{
    auto* q = (QORBokningBlock*)user;
    if (event == wHTTPClient_STATUS_TIMEOUT) {
        q->inFlight = 0;
        wrintf("Logics_QORBokning_PostStatus: wHTTPClient_STATUS_TIMEOUT\r\n");
    } else if (event == wHTTPClient_STATUS_RESPONSE) {
        q->inFlight = 0;
        // Titles often name people: the reply goes to the console escaped, never raw.
        wString shown;
        if (wString_Initialize(&shown, 64) == 0) {
            if (Logics_SetText(&shown, client->response.text, client->response.length) == 0 &&
                wString_ToJSONSafe(&shown) == 0)
                wrintf("%s\r\n", shown.text);
            wString_Dispose(&shown);
        }
        // Runs even when the escaped copy for the console could not be made, so a failed log line
        // does not cost the booking.
        TakeReply(q, client->response.text, client->response.length);
    }
    return 0;
}

static int QORBokningInit(void* instance)
{
    auto* q = (QORBokningBlock*)instance;
    if (wString_Initialize(&q->title, 16) != 0)
        return -1;
    q->start = q->end = kNone;
    q->timeToStart = q->timeToEnd = kNone;
    // Holds the first request back for 2 seconds after the block is created.
    q->nextRequest = uint32_t(SystemMonotonic()) + 2;
    return wString_Set(&q->nextTitle, "Ingen bokning") < 0 ? -1 : 0;
}

static void QORBokningDispose(void* instance)
{
    auto* q = (QORBokningBlock*)instance;
    wHTTPClient_Dispose(q->client);  // no event reaches the released block
    wString_Dispose(&q->title);
}

#define QB_IN(name, field)                                           \
    {                                                                \
        "DEC", name, LogicsPort_In, offsetof(QORBokningBlock, field) \
    }
// The Setpoint%i row covers the whole setpointIn array, stepping by the size of one pointer, so
// the array must stay contiguous.
static constexpr LogicsPortRow s_QORBokningPorts[] = {
    QB_IN("SetpHigh", setpHighIn),
    QB_IN("SetpLow", setpLowIn),
    QB_IN("SetpClean", setpCleanIn),
    {"DEC", "Setpoint%i", LogicsPort_In, offsetof(QORBokningBlock, setpointIn), 1, 5, sizeof(double*)},
    QB_IN("SetpMax", setpMaxIn),
    {"BOOL", "HasBooking", LogicsPort_Out, offsetof(QORBokningBlock, hasBooking)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(QORBokningBlock, active)},
    {"DEC", "TimeToStart", LogicsPort_Out, offsetof(QORBokningBlock, timeToStart)},
    {"DEC", "TimeToEnd", LogicsPort_Out, offsetof(QORBokningBlock, timeToEnd)},
    {"STRING", "NextTitle", LogicsPort_Out, offsetof(QORBokningBlock, nextTitle)},
    {"DEC", "NextSetpoint", LogicsPort_Out, offsetof(QORBokningBlock, nextSetpoint)},
    {"STRING", "InfoText", LogicsPort_Out, offsetof(QORBokningBlock, infoText)},
};
#undef QB_IN
// Without values of its own a block uses port 80 and asks every 300 seconds.
static constexpr LogicsConstRow s_QORBokningConstants[] = {
    {"Address", LogicsConst_STRING, offsetof(QORBokningBlock, address)},
    {"Port", LogicsConst_WLDEC, offsetof(QORBokningBlock, port), 80},
    {"URL", LogicsConst_STRING, offsetof(QORBokningBlock, url)},
    {"UpdateInterval", LogicsConst_WLDEC, offsetof(QORBokningBlock, updateInterval), 300},
    {"UUID", LogicsConst_STRING, offsetof(QORBokningBlock, uuid)},
};
static constexpr LogicsTypeDesc s_QORBokning{
    608, "QORBokning",   sizeof(QORBokningBlock), s_QORBokningPorts, s_QORBokningConstants, {},
    1,   QORBokningWork, QORBokningInit,          QORBokningDispose};
LOGICS_BLOCK_TYPE(QORBokning, s_QORBokning)
