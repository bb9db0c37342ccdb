#!/usr/bin/python3
# A Modbus peer on Debian's pymodbus, for the Modbus tests:
#   server tcp PORT [ADDR=VALUE,...]    holding registers 0-99 (zero-based) and coils 0-99, any unit id
#   server rtu DEVICE [ADDR=VALUE,...]  the same as an RTU slave (unit 1) at 9600 8N1
#   read tcp PORT ADDR COUNT             prints the holding registers, comma-separated
#   write tcp PORT ADDR VALUE            writes one holding register (function 6)
#   coils tcp PORT ADDR COUNT            prints the coils as 0 and 1, comma-separated
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext


def values(text):
    regs = [0] * 100
    for item in filter(None, (text or "").split(",")):
        a, v = item.split("=")
        regs[int(a)] = int(v, 0)
    return regs


def main():
    what, mode, where = sys.argv[1], sys.argv[2], sys.argv[3]
    if what == "server":
        block = ModbusSequentialDataBlock(0, values(sys.argv[4] if len(sys.argv) > 4 else ""))
        slave = ModbusSlaveContext(hr=block, co=ModbusSequentialDataBlock(0, [0] * 100), zero_mode=True)
        if mode == "tcp":
            from pymodbus.server import StartTcpServer
            StartTcpServer(context=ModbusServerContext(slaves=slave, single=True), address=("127.0.0.1", int(where)))
        else:
            from pymodbus.server import StartSerialServer
            from pymodbus.transaction import ModbusRtuFramer
            StartSerialServer(context=ModbusServerContext(slaves={1: slave}, single=False), framer=ModbusRtuFramer,
                              port=where, baudrate=9600, bytesize=8, parity="N", stopbits=1)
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
