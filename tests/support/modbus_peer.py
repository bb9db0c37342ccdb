#!/usr/bin/python3
# A Modbus peer on Debian's pymodbus, for the Modbus tests:
#   server tcp PORT [ADDR=VALUE,...] [FAULT...]    holding registers and coils 0-99 (zero-based), any unit id
#   server rtu DEVICE [ADDR=VALUE,...] [FAULT...]  the same as an RTU slave (unit 1 only) at 9600 8N1
#   read tcp PORT ADDR COUNT             prints the holding registers, comma-separated
#   write tcp PORT ADDR VALUE            writes one holding register (function 6)
#   coils tcp PORT ADDR COUNT            prints the coils as 0 and 1, comma-separated
# A read beyond register 99 is answered with exception 2 (illegal data address).
# Faults a field device shows, each on the N-th answer (counted from 1):
#   late=N:MS      the answer leaves MS milliseconds late
#   noise=N:BYTES  BYTES random bytes leave in place of the answer
import os
import sys
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext


def values(text):
    regs = [0] * 100
    for item in filter(None, (text or "").split(",")):
        a, v = item.split("=")
        regs[int(a)] = int(v, 0)
    return regs


def manipulator(faults):
    answered = [0]

    def manipulate(response):
        answered[0] += 1
        n = answered[0]
        if n == faults.get("late", (0, 0))[0]:
            time.sleep(faults["late"][1] / 1000.0)  # holds the whole server, as a stalled device does
        if n == faults.get("noise", (0, 0))[0]:
            return os.urandom(faults["noise"][1]), True
        return response, False
    return manipulate


def main():
    what, mode, where = sys.argv[1], sys.argv[2], sys.argv[3]
    if what == "server":
        extra = sys.argv[4:]
        faults = {}
        for item in [x for x in extra if "=" in x and x.split("=")[0] in ("late", "noise")]:
            key, setting = item.split("=")
            n, amount = setting.split(":")
            faults[key] = (int(n), int(amount))
            extra.remove(item)
        block = ModbusSequentialDataBlock(0, values(extra[0] if extra else ""))
        slave = ModbusSlaveContext(hr=block, co=ModbusSequentialDataBlock(0, [0] * 100), zero_mode=True)
        if mode == "tcp":
            from pymodbus.server import StartTcpServer
            StartTcpServer(context=ModbusServerContext(slaves=slave, single=True), address=("127.0.0.1", int(where)),
                           response_manipulator=manipulator(faults))
        else:
            from pymodbus.server import StartSerialServer
            from pymodbus.transaction import ModbusRtuFramer
            StartSerialServer(context=ModbusServerContext(slaves={1: slave}, single=False), framer=ModbusRtuFramer,
                              port=where, baudrate=9600, bytesize=8, parity="N", stopbits=1,
                              response_manipulator=manipulator(faults))
        return
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=int(where))
    client.connect()
    if what == "read":
        r = client.read_holding_registers(int(sys.argv[4]), int(sys.argv[5]), slave=1)
        print(",".join(str(x) for x in r.registers))
    elif what == "coils":
        r = client.read_coils(int(sys.argv[4]), int(sys.argv[5]), slave=1)
        print(",".join(str(int(x)) for x in r.bits[:int(sys.argv[5])]))
    else:
        client.write_register(int(sys.argv[4]), int(sys.argv[5]), slave=1)
    client.close()


main()
