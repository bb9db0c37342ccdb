// SmartServer client against the SOAP fake (tests/support/smartserver_fake.py)
// on loopback: request bodies byte for byte, the List and Read timetable on
// the fake clock, devices and points from compact and indented replies alike,
// hostile names, the web-server alarm after five time-outs, the device alarms
// through the alarm hooks, and channel 21 over a relay network stack and from
// a Python peer through the test relay server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Libs/HexBase64.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "devices/Smartserver.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "net/wHTTPClient.h"
#include "support/Passes.h"
#include "support/Relay.h"
#include "support/RelayStack.h"
#include "support/Support.h"

namespace {

// ---- Alarms as the manager would keep them --------------------------------------------

struct Alarm {
    // The hooks fill in these records; the code under test holds them only as untyped pointers.
    // `delay` keeps the number passed to `describe`, unconverted.
    std::string uuid, name, path, title, description;
    uint32_t delay = 0;
    // `state` is the last value given to `setState`. `stored` is what `inputState` reports back,
    // and it stays 0 throughout these tests.
    uint8_t state = 0, stored = 0;
    // A balance rather than a flag: registering adds one and unregistering takes one away, so 1
    // means registered once more than unregistered, and a double registration would show as 2.
    int registered = 0;
};
// Held through pointers because `initialize` hands the address of a record to the client. The
// vector may move its elements as it grows, but the records themselves stay where they are.
std::vector<std::unique_ptr<Alarm>> g_alarms;

// Empties the list first, so records of an earlier test can't be found in this one. The lambdas
// capture nothing; they reach a record through the global list or through the handle that
// `initialize` gave out.
void HookAlarms()
{
    g_alarms.clear();
    Smartserver_AlarmHooks& h = g_Smartserver_AlarmHooks;
    h.initialize = [](void*, const char* uuid, const char* name, uint8_t, void** out) {
        g_alarms.push_back(std::make_unique<Alarm>());
        g_alarms.back()->uuid = uuid;
        // An alarm without a name is stored with an empty one, which is also what `Find` looks for
        // when called with the uuid alone.
        g_alarms.back()->name = name ? name : "";
        *out = g_alarms.back().get();
        return 2;  // no file yet
    };
    h.describe = [](void* a, const char* path, const char* title, const char* description, uint32_t delay) {
        auto* alarm = (Alarm*)a;
        alarm->path = path, alarm->title = title, alarm->description = description, alarm->delay = delay;
    };
    h.save = [](void*) { return 0; };
    // The comma expression changes the count first and then returns 0 as the result of the hook.
    h.registerAlarm = [](void*, void* a) { return ((Alarm*)a)->registered++, 0; };
    h.unregisterAlarm = [](void*, void* a) { return ((Alarm*)a)->registered--, 0; };
    h.setState = [](void* a, uint8_t s) { return ((Alarm*)a)->state = s, 0; };
    h.inputState = [](void* a) { return ((Alarm*)a)->stored; };
    // Disposing frees nothing, since `g_alarms` owns the records. A test may therefore still look
    // at an alarm after its device is gone; the next `HookAlarms` ends its life.
    h.dispose = [](void*) {};
}

// Both uuid and name must match, because the devices share one uuid per kind of alarm and differ
// by name. Gives null when no such alarm was initialised, which the gateway check relies on.
Alarm* Find(const std::string& uuid, const std::string& name = "")
{
    for (auto& a : g_alarms)
        if (a->uuid == uuid && a->name == name)
            return a.get();
    return nullptr;
}

// ---- SOAP replies ------------------------------------------------------------------------

std::string Envelope(const char* response, const std::vector<std::string>& items, bool indent)
{
    const char* nl = indent ? "\n" : "";
    // Indented, `pad(4)` is a newline and four spaces; compact, it is empty. The two forms thus
    // differ only in the white space between elements, and a walk that takes the first child node
    // for an element would fail on the indented one.
    auto pad = [&](int n) { return indent ? std::string(nl) + std::string(size_t(n), ' ') : std::string(); };
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + std::string(nl) +
                    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                    pad(1) + "<SOAP-ENV:Body>" + pad(2) + "<" + response + " xmlns=\"urn:test\">" + pad(3) +
                    "<iLonItem>";
    // Each item is inserted as finished markup, so its text must already be escaped by whoever
    // builds it.
    for (const std::string& item : items)
        s += pad(4) + "<Item xsi:type=\"X\">" + pad(5) + item + pad(4) + "</Item>";
    s += pad(3) + "</iLonItem>" + pad(2) + "</" + response + ">" + pad(1) + "</SOAP-ENV:Body>" + nl +
         "</SOAP-ENV:Envelope>" + nl;
    return s;
}

// Does no escaping: callers write `A&amp;B` themselves, and the tests then expect the client to
// store `A&B`.
std::string Name(const std::string& n) { return "<UCPTname>" + n + "</UCPTname>"; }

std::string Value(const std::string& name, const char* format, const char* value, const char* annotation,
                  const char* unit = "")
{
    // The type name is the part after the last dot of `LonFormat`. The unit attribute is written
    // even when empty.
    std::string s = Name(name) + "<UCPTvalue LonFormat=\"#0000000000000000[0]." + format + "\" Unit=\"" + unit + "\">" +
                    value + "</UCPTvalue>";
    // A null annotation leaves the whole element out, which is not the same reply as one with an
    // empty annotation.
    if (annotation)
        s += std::string("<UCPTannotation>") + annotation + "</UCPTannotation>";
    return s;
}

// Quotes a reply so it can sit as one string inside the fake's script. Only the quote, the
// backslash and the newline are escaped, which is enough for `Envelope`, as it emits no other
// control characters. For example, `Unit=""` becomes `Unit=\"\"`.
std::string Json(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '"' || c == '\\' ? std::string("\\") + c : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}

// ---- The client against the fake ------------------------------------------------------------

struct Client : ::testing::Test {
    // Members are initialised in the order of declaration, so `dir` must stay above `script` and
    // `record`, and `stack` above `net`.
    vt::TempDir dir;
    vt::FakeClock clock;
    uint16_t port = vt::FreePort();
    std::string script = dir / "script.json", record = dir / "record.jsonl";
    std::unique_ptr<vt::Peer> fake;
    vt::Stack stack;
    wNetworkSubLayer* net = stack.Joined("site", 5);
    WKDatapoints* registry = nullptr;
    Smartserver client{};

    void SetUp() override
    {
        // The hooks go in before the client is initialised, so that alarms it sets up end in
        // `g_alarms`.
        HookAlarms();
        // The script has to exist before the fake starts. Tests overwrite it while the fake runs
        // and expect the following requests to be answered by the new content.
        vt::WriteFile(script, "{}");
        fake = std::make_unique<vt::Peer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/smartserver_fake.py",
            std::to_string(port), script, record});
        ASSERT_TRUE(vt::WaitForPort(port));
        g_VornCore.core_network = net;
        ASSERT_EQ(0, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), "ss", &registry));
        ASSERT_EQ(0, Smartserver_Initialize(&client, "127.0.0.1", port, registry));
        ASSERT_NE(nullptr, client.channel);
        // Marks channel 21 as joined by hand, because no relay answers a join here. The relay test
        // at the end waits for this same value before it asks anything.
        client.channel->state = 2;
        Smartserver_SetCredentials(&client, "Vorn", "secret");
        Smartserver_SetNamespace(&client, "urn:test");
    }
    void TearDown() override
    {
        // The client goes before the registry, since its points keep pointers to datapoints there.
        // The worker then gets its turns while the alarm hooks are still in place; they are reset
        // last.
        Smartserver_Dispose(&client);
        WKDatapoints_Dispose(registry);
        g_VornCore.core_network = nullptr;
        for (int i = 0; i < 50; i++)
            StateMachineWorker_Work(nullptr);
        g_Smartserver_AlarmHooks = {};
    }
    // One entry per recorded request, oldest first. Text after the last newline is dropped, so a
    // record the fake is still writing isn't counted until it is complete.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> out;
        std::string all = vt::ReadFile(record), line;
        for (char c : all)
            if (c == '\n')
                out.push_back(line), line.clear();
            else
                line += c;
        return out;
    }
    // Passes until n requests were recorded and the requests in flight are answered.
    bool Requests(size_t n)
    {
        // `n` is the total since the fixture started, not the number of new requests, and more
        // than `n` also passes. Waiting for the record alone would be too early: the fake records
        // a request before the client has handled the answer, so the List client must be gone and
        // no device may have a Read pending.
        return vt::PassUntil([&] {
            if (Lines().size() < n || client.devices->client)
                return false;
            for (LinkedListNode* d = client.devices->devices.head; d; d = d->next)
                if (((SmartserverDevice*)d->item)->readPending)
                    return false;
            return true;
        });
    }
    // The fake clock counts milliseconds, so 10 becomes 10000. The widening comes before the
    // multiplication, which would otherwise wrap in 32 bits.
    void Seconds(uint32_t s) { clock.Advance(uint64_t(s) * 1000); }
    // Gives the device list its turns without moving the clock, so only what is already due can
    // start.
    void Turns(int n)
    {
        for (int i = 0; i < n; i++)
            SmartserverDevices_Work(client.devices);
    }
    // Delivers one request on channel 21 and returns the first data packet sent on that channel.
    // The text `(none)` stands for silence, so a missing reply can't be confused with an empty
    // one.
    std::string Ask(const std::string& method, const std::string& payload)
    {
        stack.Deliver(vt::Pkt(5, TESSOR_PROT_DATA, 7, "site", 21, 9, 5, method, payload));
        for (vt::Out& o : stack.Sent())
            if (o.prot == TESSOR_PROT_DATA && o.chan == 21)
                return o.payload;
        return "(none)";
    }
};

TEST_F(Client, RequestBodiesByteForByte)
{
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" encodingStyle=\"http://schemas.xmlsoap.org/soap/"
        "encoding/\"><Header><messageProperties xmlns=\"urn:test\"></messageProperties></Header><Body>";
    wString body;
    wString_Initialize(&body, 64);
    ASSERT_EQ(0, Smartserver_BuildList(&client, 2, &body));
    EXPECT_EQ(head + "<List xmlns=\"urn:test\"><iLonItem><xSelect>//Item[@xsi:type=\"MBS_Device_Cfg\"][starts-with("
                     "UCPTname,\"Net/\")][UCPThidden=0]</xSelect></iLonItem></List></Body></Envelope>",
              body.text);
    // Cleared between builds so that each comparison, and the zero length after the refused name,
    // concerns a single call.
    wString_Clear(&body);
    ASSERT_EQ(0, Smartserver_BuildRead(&client, "Net/LON/A&B<C>", &body));
    // The builder escapes the name for XML and adds the closing slash itself. The slash keeps the
    // prefix match to points below this device; without it a neighbour whose name merely starts
    // the same way would match too.
    EXPECT_EQ(head + "<Read xmlns=\"urn:test\"><iLonItem><xSelect>//Item[@xsi:type=\"Dp_Cfg\"][starts-with(UCPTname,"
                     "\"Net/LON/A&amp;B&lt;C&gt;/\")][UCPThidden=0]</xSelect></iLonItem></Read></Body></Envelope>",
              body.text);
    wString_Clear(&body);
    // A quote in the name would end the string literal inside the XPath expression, so the name is
    // refused and nothing is written to the body.
    EXPECT_EQ(-2, Smartserver_BuildRead(&client, "Net/LON/a\"b", &body));
    EXPECT_EQ(0u, body.length);
    wString_Dispose(&body);
}

TEST_F(Client, ListsAndReadsCompactAndIndentedAlike)
{
    for (bool indent : {false, true}) {
        SCOPED_TRACE(indent ? "indented" : "compact");
        // Three of these five become devices: the nameless one and `Other/x`, which lies outside
        // `Net/`, are left out. The entities must come back decoded.
        const std::vector<std::string> lon = {
            "<UCPThidden>0</UCPThidden>",  // no name: skipped, the neighbour's is not taken
            Name("Net/SNM/A&amp;B &lt;1&gt;"), Name("Other/x"), Name("Net/MBS/q&quot;d"), Name("Net/LON/iLON App"),
        };
        // Only `V1` is new here. The other name was already found in the first List, so the count
        // ends at 3 + 1 = 4.
        const std::vector<std::string> mod = {Name("Net/VirtCh/V1"), Name("Net/SNM/A&amp;B &lt;1&gt;")};
        // Two of these six become points. `VirtFb/nciInternalUpdT` is left out although its format
        // is that of the first point, `odd` has another format, and `novalue` has no value at all.
        const std::vector<std::string> read = {
            Value("Net/SNM/A&amp;B &lt;1&gt;/nvo&quot;Temp`", "SNVT_temp_p", "21.456", "Dp_Out", "degrees C"),
            Value("Net/SNM/A&amp;B &lt;1&gt;/nviSetpt", "SNVT_temp_setpt", "21,22,23,20,19,18", "Dp_In"),
            Value("Net/SNM/A&amp;B &lt;1&gt;/VirtFb/nciInternalUpdT", "SNVT_temp_p", "1", nullptr),
            Value("Net/SNM/A&amp;B &lt;1&gt;/odd", "SNVT_temp_f", "1", nullptr),
            // No name: skipped, and the next Item's name is not taken for it.
            "<UCPTvalue LonFormat=\"x.SNVT_temp_p\">99</UCPTvalue>",
            Name("Net/SNM/A&amp;B &lt;1&gt;/novalue"),
        };
        vt::WriteFile(script, "{\"auth\":\"Basic Vm9ybjpzZWNyZXQ=\",\"list\":{\"LON_Device_Cfg\":" +
                                  Json(Envelope("ListResponse", lon, indent)) +
                                  ",\"MOD_Device_Cfg\":" + Json(Envelope("ListResponse", mod, indent)) +
                                  "},\"read\":{\"Net/SNM/A&B <1>\":" + Json(Envelope("ReadResponse", read, indent)) +
                                  "}}");
        // The record file keeps growing through both rounds, so the expected totals are counted
        // from here.
        size_t base = Lines().size();
        Seconds(10);
        Turns(1);
        ASSERT_TRUE(Requests(base + 1));
        ASSERT_EQ(3, client.devices->devices.count);
        // Devices stand in the order they were found, so index 0 is the first valid name of the
        // first List.
        auto device = [&](int i) { return (SmartserverDevice*)LinkedList_Get(&client.devices->devices, i); };
        EXPECT_STREQ("Net/SNM/A&B <1>", device(0)->name.text);
        EXPECT_STREQ("Net/MBS/q\"d", device(1)->name.text);
        EXPECT_EQ(1, device(2)->gateway);
        EXPECT_EQ(1, client.devices->kind);
        std::string first = Lines()[base];
        EXPECT_NE(std::string::npos, first.find("\"authorization\": \"Basic Vm9ybjpzZWNyZXQ=\""));
        EXPECT_NE(std::string::npos, first.find("\"content_type\": null, \"soapaction\": null"));

        // The other kinds 20 s apart; a known name adds nothing.
        for (int kind = 1; kind < 4; kind++) {
            // Each pass asks for one more kind, with totals of `base` + 2, + 3 and + 4. After the
            // last kind the counter wraps to 0 and the next scan is 300 s away.
            Seconds(20);
            Turns(1);
            ASSERT_TRUE(Requests(base + 1 + size_t(kind)));
        }
        EXPECT_EQ(4, client.devices->devices.count);
        EXPECT_EQ(0, client.devices->kind);
        EXPECT_EQ((uint32_t)SystemMonotonic() + 300, client.devices->nextPoll);

        // Device 0 was due 20 s after it was found: its Read carries no authorisation.
        Turns(4);
        ASSERT_TRUE(Requests(base + 5));
        std::string readLine;
        // Keeps the last match, because in the second round the record still holds the Reads of
        // the first. The trailing slash tells a Read of this device from anything that only names
        // it.
        for (const std::string& l : Lines())
            if (l.find("Net/SNM/A&amp;B &lt;1&gt;/") != std::string::npos)
                readLine = l;
        EXPECT_NE(std::string::npos, readLine.find("\"authorization\": null"));
        SmartserverDevice* d0 = device(0);
        ASSERT_EQ(2, d0->points.count);
        auto point = [&](int i) { return (SmartserverPoint*)LinkedList_Get(&d0->points, i); };
        EXPECT_STREQ("Net/SNM/A&B <1>/nvoTemp", point(0)->name.text);  // JSON-unsafe characters removed
        // The direction comes from the annotation: `Dp_Out` gives 0 and `Dp_In` gives 1.
        EXPECT_EQ(0, point(0)->direction);
        EXPECT_EQ(1, point(1)->direction);
        // The points open their datapoints on the next device turns; the next Read fills them.
        Turns(8);
        EXPECT_NE(nullptr, point(1)->datapoint);
        Seconds(15);
        Turns(4);
        ASSERT_TRUE(Requests(base + 6));
        // A temperature is rounded to two decimals, 21.456 to 21.46, while the six setpoints
        // further down keep their text as received.
        EXPECT_STREQ("21.46", point(0)->datapoint->value.text);
        // The literal is split because C is a hexadecimal digit: written together, it would be
        // read as part of the escape before it.
        EXPECT_STREQ("\xC2\xB0"
                     "C",
                     point(0)->datapoint->unit.text);
        EXPECT_STREQ("21,22,23,20,19,18", point(1)->datapoint->value.text);
        EXPECT_EQ(1, point(1)->written);
        EXPECT_EQ(0, point(1)->invalid);

        // The device whose name holds a quote is never read.
        for (const std::string& l : Lines())
            EXPECT_EQ(std::string::npos, l.find("<Read") == std::string::npos ? std::string::npos : l.find("q&quot;d"));

        // Channel 21: the point list and a new scan.
        EXPECT_EQ("{\"success\":0, \"list\": [{\"name\":\"Net/SNM/A&B <1>/nvoTemp\"},{\"name\":\"Net/SNM/A&B "
                  "<1>/nviSetpt\"}]}",
                  Ask("GetList", "{\"version\":1}"));
        // A wrong or missing version gets no reply at all, not an error reply.
        EXPECT_EQ("(none)", Ask("GetList", "{\"version\":2}"));
        EXPECT_EQ("(none)", Ask("GetList", "{}"));
        EXPECT_EQ("{\"success\":0}", Ask("UpdateList", "{\"version\":1}"));
        // Zero makes both the scan and the Read due on the next turn, whatever the clock says.
        EXPECT_EQ(0u, client.devices->nextPoll);
        EXPECT_EQ(0u, d0->nextRead);

        // Start the next round from nothing.
        SmartserverDevices_Dispose(client.devices);
        // The devices are rebuilt before the old registry goes, so no point is left holding one of
        // its datapoints. The new registry has another name, and the client must be pointed at it,
        // as its own pointer still leads to the disposed one.
        SmartserverDevices_Initialize(&client, &client.devices);
        WKDatapoints_Dispose(registry);
        ASSERT_EQ(0, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), "ss2", &registry));
        client.registry = registry;
    }
}

TEST_F(Client, ChannelListOfNothingAndTheWalkOfBrokenReplies)
{
    EXPECT_EQ("{\"success\":0, \"list\": []}", Ask("GetList", "{\"version\":1}"));
    // Counts callbacks over all the walks below. A result of 1 covers both text that can't be
    // parsed and a well-formed reply without the asked path, and in neither case may the callback
    // run.
    int visits = 0;
    auto count = [](void*, void* n) { ++*(int*)n; };
    EXPECT_EQ(
        1, Smartserver_WalkItems("<not xml", "SOAP-ENV:Envelope/SOAP-ENV:Body/ListResponse/iLonItem", count, &visits));
    EXPECT_EQ(1, Smartserver_WalkItems("", "SOAP-ENV:Envelope/SOAP-ENV:Body/ListResponse/iLonItem", count, &visits));
    // Not UTF-8: a close tag that begins with a broken sequence is one Mini-XML leaks its node on.
    EXPECT_EQ(1, Smartserver_WalkItems("</\xc7<", "SOAP-ENV:Envelope", count, &visits));
    // This reply is sound, but it holds a `ReadResponse` where the path asks for a `ListResponse`.
    EXPECT_EQ(1, Smartserver_WalkItems(Envelope("ReadResponse", {Name("a")}, false).c_str(),
                                       "SOAP-ENV:Envelope/SOAP-ENV:Body/ListResponse/iLonItem", count, &visits));
    EXPECT_EQ(0, visits);

    // An error status is an answer without the path: the kind moves on and the alarm stays clear.
    vt::WriteFile(script, "{\"status\":500}");
    Seconds(10);
    Turns(1);
    ASSERT_TRUE(Requests(1));
    EXPECT_EQ(1, client.devices->kind);
    EXPECT_EQ(0, client.devices->timeouts);
}

TEST_F(Client, WebServerAlarmAfterFiveTimeOutsClearedByOneAnswer)
{
    vt::WriteFile(script, "{\"silent\":true}");
    Seconds(10);
    for (int i = 1; i <= 5; i++) {
        Turns(1);
        // The clock may move only after the fake has recorded the request; otherwise the time-out
        // could strike before the request was sent, and the count would not follow `i`.
        ASSERT_TRUE(vt::PassUntil([&] { return Lines().size() == size_t(i); }));
        Seconds(21);  // the client's 20 s pass without a byte
        ASSERT_TRUE(vt::PassUntil([&] { return client.devices->client == nullptr; }));
        EXPECT_EQ(i, client.devices->timeouts);
        EXPECT_EQ(0, client.devices->kind);  // the same kind is asked again
        Alarm* alarm = Find(SMARTSERVER_ALARM_WEBSERVER);
        ASSERT_NE(nullptr, alarm);
        // The alarm exists from the first round but stays at 0 for four time-outs; the fifth
        // raises it.
        EXPECT_EQ(i == 5 ? 1 : 0, alarm->state);
        EXPECT_EQ((uint32_t)SystemMonotonic() + 60, client.devices->nextPoll);
        Seconds(60);
    }
    Alarm* alarm = Find(SMARTSERVER_ALARM_WEBSERVER);
    EXPECT_EQ("Services/SmartserverService", alarm->path);
    EXPECT_EQ("Den interna webbservern svarar inte!", alarm->title);
    EXPECT_EQ(10u, alarm->delay);
    EXPECT_EQ(1, alarm->registered);
    vt::WriteFile(script, "{}");
    Turns(1);
    // Five silent requests and one answered make six. The single answer clears the alarm and sets
    // the count back to zero, rather than lowering it by one.
    ASSERT_TRUE(Requests(6));
    EXPECT_EQ(0, alarm->state);
    EXPECT_EQ(0, client.devices->timeouts);
}

TEST_F(Client, ReadTimeOutRetriesAfterTenSeconds)
{
    vt::WriteFile(script, "{\"silent\":true}");
    // Pushes the List scan out of reach, so that each recorded line below is a Read of this
    // device.
    client.devices->nextPoll = UINT32_MAX;
    SmartserverDevice* device = nullptr;
    ASSERT_EQ(0, SmartserverDevices_AddDevice(client.devices, "Net/SNM/R", &device));
    EXPECT_EQ((uint32_t)SystemMonotonic() + 20, device->nextRead);
    Seconds(20);
    Turns(1);
    EXPECT_EQ(1, device->readPending);
    ASSERT_TRUE(vt::PassUntil([&] { return Lines().size() == 1; }));
    Seconds(21);
    ASSERT_TRUE(vt::PassUntil([&] { return device->readPending == 0; }));
    EXPECT_EQ((uint32_t)SystemMonotonic() + 10, device->nextRead);
    EXPECT_NE(nullptr, device->client);
    Turns(1);  // the device releases the client of the finished Read
    EXPECT_EQ(nullptr, device->client);
    Seconds(10);
    Turns(1);
    EXPECT_EQ(1, device->readPending);
    ASSERT_TRUE(vt::PassUntil([&] { return Lines().size() == 2; }));
}

TEST_F(Client, DeviceAlarmsFollowChangesAndSetpoints)
{
    SmartserverDevice *dev = nullptr, *gw = nullptr;
    ASSERT_EQ(0, SmartserverDevices_AddDevice(client.devices, "Net/SNM/Room \"1\"", &dev));
    ASSERT_EQ(0, SmartserverDevices_AddDevice(client.devices, "Net/LON/iLON App", &gw));
    // A known name returns 1 and adds nothing, and the caller may pass null when it doesn't need
    // the device.
    EXPECT_EQ(1, SmartserverDevices_AddDevice(client.devices, "Net/SNM/Room \"1\"", nullptr));
    SmartserverPoint *p = nullptr, *g = nullptr;
    // The point's name lacks the quotes that the device's name keeps, just as points read from a
    // reply have such characters removed.
    ASSERT_EQ(0, SmartserverPoint_Initialize(dev, "Net/SNM/Room 1/nviSetpt", "", 2, "Dp_In", &p));
    LinkedList_AddLast(&dev->points, p);
    ASSERT_EQ(0, SmartserverPoint_Initialize(gw, "Net/LON/iLON App/x", "", 1, nullptr, &g));
    LinkedList_AddLast(&gw->points, g);
    dev->nextRead = gw->nextRead = UINT32_MAX;  // no Read in this test

    // Steps the clock 5 s at a time and works the two devices directly, so no List is sent.
    // `turns(60)` is twelve steps, and `turns(3600)` is 720.
    auto turns = [&](uint32_t seconds) {
        for (uint32_t s = 0; s < seconds; s += 5) {
            Seconds(5);
            SmartserverDevice_Work(dev);
            SmartserverDevice_Work(gw);
        }
    };
    turns(60);
    Alarm* error = Find(SMARTSERVER_ALARM_DEVICE, "Net/SNM/Room \"1\"");
    Alarm* unset = Find(SMARTSERVER_ALARM_SETPOINT, "Net/SNM/Room \"1\"");
    ASSERT_NE(nullptr, error);
    ASSERT_NE(nullptr, unset);
    // Plain texts: the alarms escape them wherever they print them.
    EXPECT_EQ("Services/SmartserverService/Net/SNM/Room \"1\"", error->path);
    EXPECT_EQ("Ett internt LonWorks fel uppt\xC3\xA4"
              "cktes i Net/SNM/Room \"1\"!",
              error->title);
    EXPECT_EQ("Inst\xC3\xA4llningsfel uppt\xC3\xA4"
              "cktes i Net/SNM/Room \"1\"!",
              unset->title);
    EXPECT_EQ(nullptr, Find(SMARTSERVER_ALARM_DEVICE, "Net/LON/iLON App"));  // the gateway keeps none

    // Values that keep moving through Read responses keep the device-error alarm clear.
    for (int hour = 0; hour < 14; hour++) {
        // Fourteen hours is longer than the 12 hour limit, so the alarm stays clear only if each
        // change restarts the count. Hour 13 is odd, so the loop ends on the zeros, which raise
        // the setpoint alarm.
        SmartserverPoint_SetValue(p, hour % 2 ? "0,0,0,0,0,0" : "21,22,23,20,19,18");
        turns(3600);
    }
    EXPECT_EQ(0, error->state);
    EXPECT_EQ(1, unset->state);  // the last value was all zeros
    SmartserverPoint_SetValue(p, "21,22,23,20,19,18");
    turns(20);
    EXPECT_EQ(0, unset->state);
    // Values that stop raise it 12 hours after the last change.
    turns(43200 - 60);
    EXPECT_EQ(0, error->state);
    turns(120);
    EXPECT_EQ(1, error->state);
}

TEST(SmartserverOnTheRelay, ChannelTwentyOneToAnyPeer)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    vt::Controller controller(relay.port);
    g_VornCore.core_network = controller.Network("site");
    WKDatapoints* registry = nullptr;
    ASSERT_EQ(0, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), "ss", &registry));
    Smartserver client{};
    // Nothing this test checks depends on an answer from a web server, so no fake is started for
    // the given port.
    ASSERT_EQ(0, Smartserver_Initialize(&client, "127.0.0.1", 1, registry));
    SmartserverDevice* device = nullptr;
    SmartserverDevices_AddDevice(client.devices, "Net/SNM/R", &device);
    // The second name holds markup characters, which must reach the peer unescaped, since the list
    // is JSON and not XML.
    for (const char* name : {"Net/SNM/R/a", "Net/SNM/R/b&<c>"}) {
        SmartserverPoint* p = nullptr;
        SmartserverPoint_Initialize(device, name, "", 1, nullptr, &p);
        LinkedList_AddLast(&device->points, p);
    }
    ASSERT_TRUE(vt::Pump(clock, {&controller}, [&] { return client.channel->state == 2; }));

    // `UpdateList` stands last, so the requests before it, answered or not, run ahead of the one
    // that resets the timetable.
    const struct {
        const char* method;
        const char* payload;
        const char* reply;
    } cases[] = {
        {"GetList", "{\"version\":1}",
         "{\"success\":0, \"list\": [{\"name\":\"Net/SNM/R/a\"},{\"name\":\"Net/SNM/R/b&<c>\"}]}"},
        {"GetList", "{\"version\":2}", "(none)"},
        {"GetList", "nope", "(none)"},
        {"Other", "{\"version\":1}", "(none)"},
        {"UpdateList", "{\"version\":1}", "{\"success\":0}"},
    };
    std::vector<vt::PeerRequest> requests;
    for (const auto& c : cases)
        requests.push_back({c.method, c.payload, nullptr});
    // Any value but zero will do: the zero found afterwards then proves that the peer's
    // `UpdateList` reached the device list.
    client.devices->nextPoll = 1234;
    std::vector<std::string> replies = vt::AskFromPeer(clock, controller, relay.port, "site", 21, requests, dir.path());
    // Stops here on a mismatch, because the loop indexes `cases` by the number of replies.
    ASSERT_EQ(requests.size(), replies.size());
    for (size_t i = 0; i < replies.size(); i++) {
        SCOPED_TRACE(cases[i].method);
        EXPECT_EQ(cases[i].reply, replies[i]);
    }
    EXPECT_EQ(0u, client.devices->nextPoll);
    Smartserver_Dispose(&client);
    WKDatapoints_Dispose(registry);
    g_VornCore.core_network = nullptr;
    for (int i = 0; i < 20; i++)
        StateMachineWorker_Work(nullptr);
}

}  // namespace
