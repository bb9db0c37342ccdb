"""A fake auth server on the shared vOdu codec (vodu.py), written from the
auth client's description: it is a peer on the cloud connection, addressed by
the auth server id on the auth network, and takes the client's messages on
the "Auth" session:

  "SendNotification" Request  [1][16-byte recipient][title\\0][message\\0]
  "SendMail"         Request  [1][address\\0][title\\0][message\\0]
  "GetKey"           Request  answered [1][1]: nothing to do
  "SetPublicKey"     Ack      confirmed
  "Encrypt"          left unanswered: this server speaks in the clear

Each notification and mail is answered [1][0] and written to LOG as one JSON
line {"what": "notification", "uuid", "title", "message", "title_hex",
"message_hex"} (texts decoded as UTF-8, the hex forms byte for byte).

It has no socket of its own: whoever carries the cloud connection (the fake
central server, tests/support/central_server.py) hands it every message for
which takes() is true and sends what handle() gives back.
"""

import json
import time

from vodu import Value, answer_for, confirmation_for, CONFIRM, PROTO_VODU

SERVER_ID = bytes.fromhex("53455256000000000000ff2a05746b16")
NETWORK_ID = bytes.fromhex("d1a199ae22d047fabcff130f29a76cd4")


def _texts(payload, count):
    """count zero-terminated texts from payload; None when one is unterminated."""
    out, at = [], 0
    for _ in range(count):
        end = payload.find(b"\0", at)
        if end < 0:
            return None
        out.append(payload[at:end])
        at = end + 1
    return out


def _uuid_text(b16):
    h = b16.hex()
    return "%s-%s-%s-%s-%s" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])


class AuthServer:
    def __init__(self, log_path):
        self.log = open(log_path, "w")
        self.id = Value("UUID", SERVER_ID)

    def record(self, what, **entry):
        entry.update({"what": what, "t": time.monotonic()})
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def takes(self, m):
        return m.dst == self.id or m.function == Value("STRING", "Auth")

    def handle(self, m):
        """The messages to send back for m."""
        out = []
        if m.type in CONFIRM and m.proto == PROTO_VODU:
            out.append(confirmation_for(m))
        method = m.method.value if m.method.type == "STRING" else None
        body = m.payload
        if m.type != "Request":
            return out
        if method == "SendNotification" and len(body) >= 17 and body[0] == 1:
            texts = _texts(body[17:], 2)
            if texts is not None:
                self.record("notification", uuid=_uuid_text(body[1:17]),
                            title=texts[0].decode(errors="replace"), message=texts[1].decode(errors="replace"),
                            title_hex=texts[0].hex(), message_hex=texts[1].hex(), crypto=m.crypto)
            out.append(answer_for(m, b"\x01\x00"))
        elif method == "SendMail" and body[:1] == b"\x01":
            texts = _texts(body[1:], 3)
            if texts is not None:
                self.record("mail", address=texts[0].decode(errors="replace"),
                            title=texts[1].decode(errors="replace"), message=texts[2].decode(errors="replace"))
            out.append(answer_for(m, b"\x01\x00"))
        elif method == "GetKey":
            out.append(answer_for(m, b"\x01\x01"))
        return out
