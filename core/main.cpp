// The program's entry: the command line, the device's MAC address, then the
// daemon supervisor or the foreground loop with its console keys.
#include <cstdio>
#include <cstdlib>

#include "Libs/Console.h"
#include "core/Args.h"
#include "core/Daemon.h"
#include "core/StateMachineWorker.h"
#include "core/VornController.h"
#include "core/VornCore.h"

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);  // console lines appear as they are printed, also through a pipe
    Args_Init(argc, argv);
    uint8_t mac[6];
    if (get_mac_default_route(mac) != 0) {
        wrintf("Failed to get MAC from default route interface.\r\n");
        exit(1);
    }

    if (Args_Exist("daemon")) {
        int result = Daemon_Init(mac, [] { VornController_Init(); }, VornController_Dispose);
        if (result < 0) {
            wrintf("Daemon_Init: Failed to initialize daemon\r\n");
            exit(1);
        }
        if (result == 1)
            Args_Relaunch(argv, 1);  // the new starter returns once its health process runs
        Daemon_Dispose();
    } else {
        VornCore_Init(mac);
        VornController_Init();
        bool stop = false, reboot = false;
        while (!stop) {
            VornCore_Work();
            if (g_VornCore.reboot_now == 1) {
                wrintf("Rebooting...\r\n");
                stop = reboot = true;
            }
            if (kbhit()) {
                int key = getchar();
                if (key == 'q')
                    stop = true;
                else if (key == 'c')
                    system("clear");
                else if (key == 's')
                    StateMachineWorker_ToggleStats();
            }
        }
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
