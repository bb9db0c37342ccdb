// The byte stream of an external Modbus process, in reads of any size, into a
// master's and a slave device's frame handlers: no frame is read past its end.
// Input: which side (bit 0), the read size (1 to 64), then the bytes.
#include <cstdint>
#include <cstring>

#include "VirtualFuzz.h"
#include "devices/ModbusSlaveDevice.h"

// Both daemons are built on the first call and kept for the whole process. Testing only the first
// slot is enough, because one pass of the loop fills both or aborts. The returned pointer points
// into a device's model object, so these devices are never destroyed here.
static ModbusDaemon* Side(bool slave)
{
    static ModbusDaemon* daemons[2];
    if (!daemons[0]) {
        const char* docs[2] = {
            R"J({"id":"0a0a0a0a-1111-4222-8333-444455556666","name":"M","data":{"type":"master","tcp_host":"127.0.0.1","tcp_port":1,"points":[
                {"name":"A","direction":1,"type":3,"combine":"uint32_be","registers":[{"address":10},{"address":11}]},
                {"name":"B","direction":1,"type":11,"combine":"float64_le","registers":[{"address":0},{"address":1},{"address":2},{"address":3}]},
                {"name":"C","direction":1,"type":9,"modbus_function":1,"modbus_address":5}]}})J",
            R"J({"id":"0b0b0b0b-1111-4222-8333-444455556666","name":"S","data":{"type":"slave","tcp_bind":"127.0.0.1","tcp_port":2,"points":[
                {"name":"W","direction":1,"type":10,"combine":"float32_be","registers":[{"address":10},{"address":11}]},
                {"name":"X","direction":1,"type":12,"modbus_address":3},
                {"name":"Y","direction":0,"type":2,"modbus_address":4}]}})J"};
        for (int i = 0; i < 2; i++) {
            json_t* doc = json_loads(docs[i], 0, nullptr);
            VirtualDevice* device = nullptr;
            // The casts below read through modelObject, so a device without one must stop the run
            // here.
            if (VirtualManager_CreateDevice("MBS", doc, &device) != 0 || !device->modelObject)
                abort();
            json_decref(doc);
            daemons[i] = i == 0 ? &((ModbusMasterDevice*)device->modelObject)->master->daemon
                                : &((ModbusSlaveDevice*)device->modelObject)->daemon;
        }
    }
    return daemons[slave ? 1 : 0];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    FuzzWorld();
    ModbusDaemon* d = Side(data[0] & 1);
    // The size runs from 1 to 64, so the loop below always advances: a byte of 63 gives 64, and 64
    // wraps to 1.
    size_t chunk = 1 + data[1] % 64;
    for (size_t at = 2; at < size; at += chunk)
        ModbusDaemon_Feed(d, data + at, size - at < chunk ? size - at : chunk);
    if (d->recvCount < 0 || d->recvCount >= MODBUSDAEMON_RECV)
        abort();
    // The daemon outlives this input, so a partial frame or pending skip must not carry over into
    // the next one.
    d->recvCount = 0;
    d->skip = 0;
    return 0;
}
