// The program's entry: the command line, the device's MAC address, then the
// daemon supervisor or the foreground loop with its console keys.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "core/Args.h"
#include "core/Daemon.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornController.h"
#include "core/VornCore.h"
#include "net/SimpleHTTPClient.h"
#include "services/fishClient.h"

static constexpr char VORN_LOCK_FILE[] = "vorn.lock";

// One controller per folder: the lock lives as long as the process (and the
// daemon's processes, which inherit it) and the kernel drops it however they
// end. The file itself holds the pid for the message; it is never replaced,
// since a replaced file would be a different lock. The descriptor, or -1.
static int LockFolder()
{
    int fd = open(VORN_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        wrintf("Cannot open %s: %s\r\n", VORN_LOCK_FILE, strerror(errno));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
        pid[n > 0 ? n : 0] = 0;
        wrintf("Another controller (pid %ld) is running in this folder; not starting.\r\n", strtol(pid, nullptr, 10));
        close(fd);
        return -1;
    }
    char text[32];
    int n = snprintf(text, sizeof text, "%d\n", (int)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, n, 0) != n)
        wrintf("Cannot write %s\r\n", VORN_LOCK_FILE);
    return fd;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);  // console lines appear as they are printed, also through a pipe
    Args_Init(argc, argv);
    uint8_t mac[6];
    if (int rc = get_mac_default_route(mac); rc != 0) {
        if (rc == -2)
            wrintf("The default route's interface has no MAC address (a tunnel?); the device id needs one.\r\n");
        wrintf("Failed to get MAC from default route interface.\r\n");
        exit(1);
    }
    if (Args_Exist("config_max"))
        g_VornConfig_MaxBytes = (uint32_t)strtoul(Args_Read("config_max"), nullptr, 10);
    if (Args_Exist("ca_bundle"))  // the trust store of the HTTPS requests, in place of the built-in root
        snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof g_SimpleHTTPClient_Settings.ca_bundle, "%s",
                 Args_Read("ca_bundle"));
    // Only for a file service whose web server takes uploads by plain HTTP on port 80.
    g_fishClient_Settings.plainHttpUpload = Args_Exist("fish_plain_http") ? 1 : 0;
    if (g_fishClient_Settings.plainHttpUpload)
        wrintf("fishClient: published files are uploaded by plain HTTP to port 80 of the service's host\r\n");
    int lock = LockFolder();
    if (lock < 0)
        exit(1);

    if (Args_Exist("daemon")) {
        int result = Daemon_Init(
            mac, [] { VornController_Init(); }, VornController_Dispose);
        if (result < 0) {
            wrintf("Daemon_Init: Failed to initialize daemon\r\n");
            exit(1);
        }
        if (result == 1) {
            close(lock);             // the new program takes the folder over
            Args_Relaunch(argv, 1);  // the new starter returns once its health process runs
        }
        Daemon_Dispose();
    } else {
        if (VornCore_Init(mac) < 0) {
            VornCore_Dispose();
            exit(1);
        }
        VornController_Init();
        // The keys are waited for with the loop's other descriptors: an idle
        // terminal costs no system call per pass.
        int keys = Console_KeysBegin();
        StateMachineWorker_Watch(keys, StateMachineWorker_READ);
        bool stop = false, reboot = false;
        while (!stop) {
            VornCore_Work();
            if (g_VornCore.reboot_now == 1) {
                wrintf("Rebooting...\r\n");
                stop = reboot = true;
            }
            if (keys >= 0 && (StateMachineWorker_Ready(keys) & StateMachineWorker_READ)) {
                int key = Console_ReadKey();
                if (key < 0)
                    StateMachineWorker_Drained(keys, StateMachineWorker_READ);
                if (key == -2) {  // the input has ended (a closed pipe, /dev/null): nothing more to ask
                    StateMachineWorker_Unwatch(keys);
                    keys = -1;
                } else if (key == 'q') {
                    stop = true;
                } else if (key == 'c') {
                    system("clear");
                } else if (key == 's') {
                    StateMachineWorker_ToggleStats();
                }
            }
        }
        Console_KeysEnd();
        VornCore_DeliverBeforeQuit();
        VornController_Dispose();
        VornCore_Dispose();
        if (reboot) {
            // Without a supervisor the restart is this process starting over.
            Args_Dispose();
            Args_Relaunch(argv, 0);
            exit(1);
        }
    }
    Args_Dispose();
    exit(0);
}
