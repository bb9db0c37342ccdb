// A SmartServer ReadResponse of 1000 Items walked into the points of a device
// (their values formatted into open datapoints) against mxmlLoadString of the
// same text alone; the points are created by a first walk, then every walk
// brings new values.
#include <benchmark/benchmark.h>
#include <mxml.h>

#include <string>

#include "BenchSupport.h"
#include "Ratio.h"
#include "core/StateMachineWorker.h"
#include "devices/Smartserver.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoints.h"
#include "net/wHTTPClient.h"
#include "support/Support.h"

namespace {

std::string Reply(const char* value)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas."
                    "xmlsoap.org/soap/envelope/\">\n <SOAP-ENV:Body>\n  <ReadResponse>\n   <iLonItem>\n";
    for (int i = 0; i < 1000; i++)
        s += "    <Item xsi:type=\"Dp_Data\">\n     <UCPTname>Net/LON/Room/nvoTemp" + std::to_string(i) +
             "</UCPTname>\n     <UCPTvalue LonFormat=\"#0000000000000000[0].SNVT_temp_p\" Unit=\"degrees C\">" + value +
             std::to_string(i % 10) + "</UCPTvalue>\n     <UCPTannotation>Dp_Out</UCPTannotation>\n    </Item>\n";
    return s + "   </iLonItem>\n  </ReadResponse>\n </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

struct World {
    vt::TempDir dir;
    WKDatapoints* registry = nullptr;
    Smartserver client{};
    SmartserverDevice* device = nullptr;
    std::string a = Reply("21."), b = Reply("22.");
    wHTTPClient http{};
    World()
    {
        vb::Quiet quiet;
        WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), "ss", &registry);
        Smartserver_Initialize(&client, "127.0.0.1", 1, registry);
        SmartserverDevices_AddDevice(client.devices, "Net/LON/Room", &device);
        wString_Initialize(&http.response, 4096);
        Walk(a);
        for (LinkedListNode* n = device->points.head; n; n = n->next)
            SmartserverPoint_Work((SmartserverPoint*)n->item);  // opens the datapoints
        Walk(b);  // the first values are saved at once; later ones wait for the datapoints' turns
        Walk(a);
    }
    void Walk(const std::string& text)
    {
        wString_Set(&http.response, text.c_str());
        SmartserverDevice_ReadStatus(&http, wHTTPClient_STATUS_RESPONSE, device);
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

void BM_SmartserverReadWalk(benchmark::State& state)
{
    World& w = TheWorld();
    vb::Quiet quiet;
    bool flip = false;
    for (auto _ : state) {
        w.Walk((flip = !flip) ? w.b : w.a);
        benchmark::DoNotOptimize(w.device->points.count);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SmartserverReadWalk)->Unit(benchmark::kMillisecond);

void BM_MxmlLoadString(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        mxml_node_t* top = mxmlNewElement(MXML_NO_PARENT, "");
        benchmark::DoNotOptimize(mxmlLoadString(top, w.a.c_str(), MXML_OPAQUE_CALLBACK));
        mxmlDelete(top);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MxmlLoadString)->Unit(benchmark::kMillisecond);
VORN_RATIO("BM_SmartserverReadWalk", "BM_MxmlLoadString");

}  // namespace
