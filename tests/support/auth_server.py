"""A fake auth server on the shared vOdu codec (vodu.py), written from the
auth client's description: it is a peer on the cloud connection, addressed by
the auth server id on the auth network, and takes the client's messages on
the "Auth" session:

  "SendNotification" Request  [1][16-byte recipient][title\\0][message\\0]
  "SendMail"         Request  [1][address\\0][title\\0][message\\0]
  "GetKey"           Request  answered [1][1]: nothing to do
  "SetPublicKey"     Ack      confirmed
  "Encrypt"          left unanswered, or, given the server's private key
                     (DER), answered as the responder of the handshake: the
                     RSA block [1][1][32][AES key] taken, [0][child function]
                     sent back; requests on that child come and go
                     AES-encrypted ("GetKey" answered [1][1] there too)

Each notification and mail is answered [1][0] and written to LOG as one JSON
line {"what": "notification", "uuid", "title", "message", "title_hex",
"message_hex"} (texts decoded as UTF-8, the hex forms byte for byte).

It has no socket of its own: whoever carries the cloud connection (the fake
central server, tests/support/central_server.py) hands it every message for
which takes() is true and sends what handle() gives back.
"""

import json
import os
import time

import vodu_session as vs
from hwfs import crc16  # the same check word, seeded 0xAFAF for key images
from vodu import Value, answer_for, confirmation_for, encode_value, CONFIRM, PROTO_NONE, PROTO_VODU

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


def public_image(public_key, key_id16, mail=b"", expires=0):
    """An unsigned public key image, version 2: [2][L][id][M][mail][expires 8][bits 2][K 2][DER][0 2][crc]."""
    der = public_key.public_bytes(vs.serialization.Encoding.DER, vs.serialization.PublicFormat.PKCS1)
    payload = (key_id16 + bytes([len(mail)]) + mail + expires.to_bytes(8, "big")
               + public_key.key_size.to_bytes(2, "big") + len(der).to_bytes(2, "big") + der + b"\0\0")
    return bytes([2]) + len(payload).to_bytes(2, "big") + payload + crc16(0xAFAF, payload).to_bytes(2, "big")


def make_server_key(image_path, der_path, bits=1024):
    """The auth server's pair: its public image (the web-OS host's file) and its private key as DER."""
    from cryptography.hazmat.primitives.asymmetric import rsa
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    with open(image_path, "wb") as f:
        f.write(public_image(key.public_key(), SERVER_ID))
    with open(der_path, "wb") as f:
        f.write(key.private_bytes(vs.serialization.Encoding.DER, vs.serialization.PrivateFormat.TraditionalOpenSSL,
                                  vs.serialization.NoEncryption()))


def _uuid_text(b16):
    h = b16.hex()
    return "%s-%s-%s-%s-%s" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])


class AuthServer:
    def __init__(self, log_path, private_der=None):
        self.log = open(log_path, "w")
        self.id = Value("UUID", SERVER_ID)
        self.private_key = None
        self.key = None       # the AES key of the encrypted child
        self.function = None  # its function, a UUID value
        if private_der:
            with open(private_der, "rb") as f:
                self.private_key = vs.serialization.load_der_private_key(f.read(), None)

    def encrypt(self, m):
        """The answer to an "Encrypt" ServiceRequest, or None when it cannot be taken."""
        body = vs.split_signed(m.payload)[2] if m.crypto & vs.SIGNED else m.payload
        try:
            plain = self.private_key.decrypt(body, vs.padding.PKCS1v15())
        except ValueError:
            plain = b""
        self.record("encrypt", signed=bool(m.crypto & vs.SIGNED), plain_head=plain[:3].hex(), size=len(plain))
        if plain[:3] != bytes([1, 1, 32]) or len(plain) < 35:
            return None
        self.key = plain[3:35]
        self.function = Value("UUID", os.urandom(16))
        return answer_for(m, b"\x00" + encode_value(self.function), proto=PROTO_NONE)

    def child(self, m):
        """The messages to send back for one on the encrypted child."""
        out = []
        if m.type in CONFIRM and m.proto == PROTO_VODU:
            out.append(confirmation_for(m))
        if not m.crypto & vs.AES_ENCRYPTED:
            if m.type in ("Request", "Response", "Ack", "UnAck"):  # confirmations and keep-alives carry no body
                self.record("child-in-clear", type=m.type)
            return out
        plain = vs.aes_decrypt(self.key, m.payload)
        method = m.method.value if m.method.type == "STRING" else None
        self.record("aes", type=m.type, method=method, plain=plain.hex())
        if m.type == "Request" and method == "GetKey":
            answer = answer_for(m, vs.aes_encrypt(self.key, b"\x01\x01"))
            answer.crypto = vs.AES_ENCRYPTED
            out.append(answer)
        return out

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
        if self.function is not None and m.function == self.function:
            return self.child(m)
        if self.private_key is not None and m.type == "ServiceRequest" and method == "Encrypt":
            answer = self.encrypt(m)
            return out + ([answer] if answer else [])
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
