#include "core/Args.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/WAllocator.h"

Args g_Args;
const char* g_Args_RouteTable = "/proc/net/route";

// The entry record, then the name and the value, each NUL-terminated.
static int AddEntry(std::string_view name, std::string_view value)
{
    size_t size = sizeof(Args_Entry) + name.size() + value.size() + 2;
    auto* entry = (Args_Entry*)WAllocator_Alloc((uint32_t)size);
    if (!entry)
        return -1;
    char* text = (char*)(entry + 1);
    memcpy(text, name.data(), name.size());
    text[name.size()] = 0;
    char* value_text = text + name.size() + 1;
    memcpy(value_text, value.data(), value.size());
    value_text[value.size()] = 0;
    entry->name = text;
    entry->value = value_text;
    if (LinkedList_AddLast(&g_Args.arguments, entry) != 0) {
        WAllocator_Free(entry);
        return -1;
    }
    return 0;
}

void Args_Init(int argc, char** argv)
{
    Args_Dispose();
    const char* app_path = argc > 0 && argv && argv[0] ? argv[0] : ARGS_DEFAULT_APP_PATH;
    AddEntry("app_path", app_path);
    for (int i = 0; i < argc && argv && argv[i]; i++) {
        std::string_view arg(argv[i]);
        size_t split = arg.find('=');
        if (split == std::string_view::npos)
            split = arg.find(':');
        if (split == std::string_view::npos)
            AddEntry(arg, "");
        else
            AddEntry(arg.substr(0, split), arg.substr(split + 1));
    }
}

int Args_Add(const char* name, const char* value)
{
    if (!name)
        return -1;
    return AddEntry(name, value ? value : "");
}

Args_Entry* Args_Get(const char* name)
{
    if (!name)
        return nullptr;
    for (LinkedListNode* node = g_Args.arguments.head; node; node = node->next) {
        auto* entry = (Args_Entry*)node->item;
        if (strcmp(entry->name, name) == 0)
            return entry;
    }
    return nullptr;
}

const char* Args_Read(const char* name)
{
    Args_Entry* entry = Args_Get(name);
    return entry ? entry->value : g_Args.empty;
}

bool Args_Exist(const char* name) { return Args_Get(name) != nullptr; }

void Args_Dispose()
{
    while (void* entry = LinkedList_RemoveFirst(&g_Args.arguments))
        WAllocator_Free(entry);
    LinkedList_Dispose(&g_Args.arguments);
}

int get_default_route_interface(char* name)
{
    FILE* file = fopen(g_Args_RouteTable, "r");
    if (!file)
        return -1;
    char line[256];
    int result = -1;
    if (fgets(line, sizeof line, file)) {  // the header
        while (result != 0 && fgets(line, sizeof line, file)) {
            char interface[ARGS_IFNAME_MAX + 1];
            unsigned long destination;
            if (sscanf(line, "%16s %lx", interface, &destination) == 2 && destination == 0) {
                memcpy(name, interface, strlen(interface) + 1);
                result = 0;
            }
        }
    }
    fclose(file);
    return result;
}

int get_mac_address(const char* interface, uint8_t mac[6])
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    struct ifreq request {};
    memcpy(request.ifr_name, interface, strnlen(interface, sizeof request.ifr_name - 1));  // cut to 15 characters
    int result = ioctl(fd, SIOCGIFHWADDR, &request);
    close(fd);
    if (result != 0)
        return -1;
    // A tun device answers with zeros: every such controller would get the same id.
    static constexpr uint8_t none[6] = {};
    if (memcmp(request.ifr_hwaddr.sa_data, none, 6) == 0)
        return -2;
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    return 0;
}

int get_mac_default_route(uint8_t mac[6])
{
    char interface[ARGS_IFNAME_MAX + 1];
    if (get_default_route_interface(interface) != 0)
        return -1;
    return get_mac_address(interface, mac);
}

int Args_Relaunch(char** argv, int wait)
{
    if (!argv || !argv[0])
        return -1;
    fflush(nullptr);  // what was printed before must not be printed twice or lost
    pid_t pid = wait ? fork() : 0;
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // A bare name is found the way a shell would find it, without a shell.
        if (strchr(argv[0], '/'))
            execv(argv[0], argv);
        else
            execvp(argv[0], argv);
        if (!wait)
            return -1;
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
