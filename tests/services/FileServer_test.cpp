// The file server's listing on the cloud session "STRING(FS)"/"UI8(0)",
// asked by a client device of our own on the session pair.
#include "services/FileServer.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "support/ServiceHost.h"

namespace fs = std::filesystem;

namespace {

// The reply's "files" as "name:dir" texts (order aside: the folder's own order is kept but not fixed).
std::multiset<std::string> Files(const std::string& reply, int* code)
{
    // Turns a reply into entries such as "sub:1" for a folder and "file.txt:0" for a file. A
    // multiset ignores the order but still shows a name listed twice.
    std::multiset<std::string> out;
    json_t* doc = json_loads(reply.c_str(), 0, nullptr);
    *code = int(json_integer_value(json_object_get(doc, "code")));
    // Jansson's getters accept a null value, so an empty or unreadable reply ends as an empty set
    // with code 0. The comparison of the names is what catches that case.
    json_t* files = json_object_get(json_object_get(doc, "data"), "files");
    for (size_t i = 0; i < json_array_size(files); ++i) {
        json_t* f = json_array_get(files, i);
        out.insert(std::string(json_string_value(json_object_get(f, "name"))) + ":" +
                   std::to_string(json_integer_value(json_object_get(f, "dir"))));
    }
    // The inner objects are borrowed from the document, so it is released only after the last name
    // has been copied.
    json_decref(doc);
    return out;
}

// One client session stays open while servers with different roots come and go behind it, so each
// listing shows the server alive at that moment.
TEST(FileServer, ListsDiscoversAndIgnores)
{
    vt::ServiceHost host;
    fs::create_directories("shared/sub");
    vt::WriteFile("shared/file.txt", "x");
    // The byte 0xff is not valid UTF-8, which JSON text requires. The listing shows it as the
    // replacement character, EF BF BD.
    vt::WriteFile(std::string("shared/bad\xff") + "name", "y");
    FileServer* server = nullptr;
    ASSERT_EQ(FileServer_InitializePtr("shared", &server), 0);
    FileServer* empty = nullptr;
    vOduSession* front = host.a.Open("STRING(FS)", "UI8(0)", (std::string("UUID(") + vt::kSideB + ")").c_str());

    // Starts at -1 so that the 0 checked below has to come from the reply.
    int code = -1;
    EXPECT_EQ(Files(host.AskJSON(front, "ls", "{}"), &code),
              (std::multiset<std::string>{".:1", "..:1", "file.txt:0", "sub:1", "bad\xEF\xBF\xBDname:0"}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(host.AskJSON(front, "Discover", "{}"), R"({"code":0,"data":{"version":1}})");
    // An unknown method gets no reply at all, not an error code.
    EXPECT_EQ(host.AskJSON(front, "put", "{}"), "");
    FileServer_DisposePtr(&server);
    EXPECT_EQ(server, nullptr);

    // The empty root lists nothing.
    ASSERT_EQ(FileServer_InitializePtr("", &empty), 0);
    // Not even the "." and ".." entries appear here, though a real folder lists both.
    EXPECT_EQ(host.AskJSON(front, "ls", "{}"), R"({"code":0,"data":{"version":1,"files":[]}})");
    FileServer_DisposePtr(&empty);

    // The process-wide one goes with DisposeGlobal.
    ASSERT_EQ(FileServer_InitializeGlobal(), 0);
    EXPECT_NE(g_FileServer.session, nullptr);
    FileServer_DisposeGlobal();
    EXPECT_EQ(g_FileServer.session, nullptr);
    // Disposing must also take the server's session out of the network's list.
    EXPECT_EQ(host.net.sessions.count, 0);
    FileServer_DisposeGlobal();  // twice: nothing
}

TEST(FileServer, TheApplicationListsTheRootOfItsConfiguration)
{
    vt::ServiceHost host;
    // The worker and the application registry must exist before the file server's application is
    // initialised, and they are taken down after it has stopped.
    StateMachineWorker_Initialize();
    ASSERT_EQ(Apps_InitializeGlobal(), 0);
    fs::create_directories("public");
    vt::WriteFile("public/one.txt", "1");
    ASSERT_EQ(FileServerVAPP_Initialize(), 0);
    vOduSession* front = host.a.Open("STRING(FS)", "UI8(0)", (std::string("UUID(") + vt::kSideB + ")").c_str());

    // The default configuration keeps the empty root.
    ASSERT_EQ(App_Start(g_FileServerVAPP.app), 0);
    EXPECT_EQ(host.AskJSON(front, "ls", "{}"), R"({"code":0,"data":{"version":1,"files":[]}})");
    ASSERT_EQ(App_Stop(g_FileServerVAPP.app), 0);

    ASSERT_NE(g_FileServerVAPP.app->configuration, nullptr);
    // The configuration takes over the new object's reference. The change is made between a stop
    // and a start, and the listing after the restart shows the new root.
    json_object_set_new(g_FileServerVAPP.app->configuration, "app", json_pack("{s:s}", "root", "public"));
    ASSERT_EQ(App_Start(g_FileServerVAPP.app), 0);
    int code = -1;
    EXPECT_EQ(Files(host.AskJSON(front, "ls", "{}"), &code), (std::multiset<std::string>{".:1", "..:1", "one.txt:0"}));
    ASSERT_EQ(App_Stop(g_FileServerVAPP.app), 0);
    Apps_DisposeGlobal();
    // The client's sessions go before the worker is disposed.
    host.DestroyClientSessions();
    StateMachineWorker_Dispose();
}

}  // namespace
