"""The session side of the Python vOdu peer, written from the protocol's
description alone: signed bodies, the "Encrypt" handshake on either side,
AES-256-CBC bodies and JSON requests. It builds on vodu.py for frames and the
network header. RSA PKCS#1 v1.5 encryption and AES come from
python3-cryptography; signatures are raw RSA (pow) over the bare SHA-256
digest, without a DigestInfo, as the protocol has them.

Run as a program it plays one role over an inherited socket and writes one
JSON line per event to a log file:
  vodu_session.py FD LOG SECONDS MY_ID THEIR_ID MY_PRIVATE_DER THEIR_PUBLIC_DER ROLE
ROLE "responder" answers an "Encrypt" and then encrypted requests; ROLE
"requester" sends "Encrypt" to function STRING(Core) and then one encrypted
JSON request "ping".
"""

import hashlib
import json
import os
import sys
import time

from cryptography.hazmat.primitives import padding as sympad
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vodu  # noqa: E402
from vodu import Message, Value, decode_value, encode_value  # noqa: E402

SIGNED, RSA_ENCRYPTED, AES_ENCRYPTED = 1, 2, 4


def _block(k, digest):
    return b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + digest


def sign(private_key, data):
    """PKCS#1 v1.5 signature block over SHA-256(data), no DigestInfo."""
    nums = private_key.private_numbers()
    n, d = nums.public_numbers.n, nums.d
    k = (n.bit_length() + 7) // 8
    m = int.from_bytes(_block(k, hashlib.sha256(data).digest()), "big")
    return pow(m, d, n).to_bytes(k, "big")


def verify(public_key, data, signature):
    nums = public_key.public_numbers()
    k = (nums.n.bit_length() + 7) // 8
    if len(signature) != k:
        return False
    opened = pow(int.from_bytes(signature, "big"), nums.e, nums.n).to_bytes(k, "big")
    return opened == _block(k, hashlib.sha256(data).digest())


def signed_body(key_id16, private_key, payload):
    sig = sign(private_key, payload)
    return key_id16 + bytes([len(sig)]) + sig + payload


def split_signed(body):
    """(key id, signature, payload)."""
    n = body[16]
    return body[:16], body[17:17 + n], body[17 + n:]


def aes_encrypt(key, plain):
    """[IV][AES-256-CBC of the PKCS#7-padded payload]; nothing becomes 15 random bytes."""
    if not plain:
        plain = os.urandom(15)
    iv = os.urandom(16)
    padder = sympad.PKCS7(128).padder()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return iv + enc.update(padder.update(plain) + padder.finalize()) + enc.finalize()


def aes_decrypt(key, body):
    dec = Cipher(algorithms.AES(key), modes.CBC(body[:16])).decryptor()
    unpadder = sympad.PKCS7(128).unpadder()
    padded = dec.update(body[16:]) + dec.finalize()
    return unpadder.update(padded) + unpadder.finalize()


def encrypt_request(their_public, key):
    """The RSA block of an "Encrypt" request: [1][1][32][key]."""
    return their_public.encrypt(bytes([1, 1, 32]) + key, padding.PKCS1v15())


class SessionPeer:
    def __init__(self, stream, log, me16, them16, private_key, their_public):
        self.stream, self.log = stream, log
        self.me, self.them = Value("UUID", me16), Value("UUID", them16)
        self.me16 = me16
        self.private_key, self.their_public = private_key, their_public
        self.key = None        # the AES key of the encrypted child session
        self.function = None   # its function, a UUID value
        self.last_cf = 0.0
        self.next_id = 700

    def write_log(self, event, **extra):
        entry = {"event": event}
        entry.update(extra)
        self.log.write(json.dumps(entry) + "\n")
        self.log.flush()

    def send(self, m):
        self.stream.send(m)

    def new_id(self):
        self.next_id += 1
        return Value("UI16", self.next_id)

    def keep_alive(self):
        if self.function and time.monotonic() - self.last_cf > 0.5:
            self.last_cf = time.monotonic()
            self.send(Message("Service", b"", method=Value("STRING", "CF"), function=self.function,
                              src=self.me, dst=self.them, id=self.new_id(), proto=vodu.PROTO_VODU))

    def answer_id_ask(self, m):
        if m.type == "Service" and m.high_speed and m.payload[1:2] == b"\x01":
            self.send(vodu.id_announce(Value("UI32", 42), self.me16, m.payload[0]))
            return True
        return False

    # ---- responder

    def respond(self, m):
        if m.type == "ServiceRequest" and m.method == Value("STRING", "Encrypt"):
            key_id, sig, ct = split_signed(m.payload) if m.crypto & SIGNED else (b"", b"", m.payload)
            ok = verify(self.their_public, ct, sig) if m.crypto & SIGNED else False
            plain = self.private_key.decrypt(ct, padding.PKCS1v15())
            self.write_log("encrypt_request", signer=key_id.hex(), signature_ok=ok, sig_size=len(sig),
                           plain_head=plain[:3].hex(), plain_size=len(plain), crypto=m.crypto)
            self.key = plain[3:35]
            self.function = Value("UUID", os.urandom(16))
            self.send(vodu.answer_for(m, b"\x00" + encode_value(self.function), proto=vodu.PROTO_NONE))
            return
        if self.function and m.function == self.function and m.crypto & AES_ENCRYPTED:
            plain = aes_decrypt(self.key, m.payload)
            self.write_log("aes_in", type=m.type, method=repr(m.method), plain=plain.decode(errors="replace"))
            if m.type == "Request":
                text = json.dumps({"code": 0, "data": {"py": 1}}, separators=(",", ":")).encode() + b"\0"
                answer = vodu.answer_for(m, aes_encrypt(self.key, text), content=vodu.JSON)
                answer.crypto = AES_ENCRYPTED
                self.send(answer)

    # ---- requester

    def start_request(self):
        self.key = os.urandom(32)
        ct = encrypt_request(self.their_public, self.key)
        self.send(Message("ServiceRequest", signed_body(self.me16, self.private_key, ct),
                          method=Value("STRING", "Encrypt"), function=Value("STRING", "Core"), src=self.me,
                          dst=self.them, id=self.new_id(), proto=vodu.PROTO_VODU, crypto=SIGNED | RSA_ENCRYPTED))

    def request(self, m):
        if m.type == "ServiceResponse" and m.method == Value("STRING", "Encrypt"):
            code = m.payload[0]
            self.write_log("encrypt_answer", code=code, body=m.payload.hex())
            if code == 0:
                self.function, _ = decode_value(m.payload, 1)
                body = aes_encrypt(self.key, b'{"x":1}\0')
                self.send(Message("Request", body, method=Value("STRING", "ping"), function=self.function,
                                  src=self.me, dst=self.them, id=Value("UI16", 900), proto=vodu.PROTO_VODU,
                                  content=vodu.JSON, crypto=AES_ENCRYPTED))
            return
        if m.type == "Response" and m.id == Value("UI16", 900):
            plain = aes_decrypt(self.key, m.payload) if m.crypto & AES_ENCRYPTED else m.payload
            self.write_log("answer", encrypted=bool(m.crypto & AES_ENCRYPTED), function=repr(m.function),
                           plain=plain.decode(errors="replace"))


def main(argv):
    fd, log_path, seconds = int(argv[1]), argv[2], float(argv[3])
    me16, them16 = bytes.fromhex(argv[4].replace("-", "")), bytes.fromhex(argv[5].replace("-", ""))
    with open(argv[6], "rb") as f:
        private_key = serialization.load_der_private_key(f.read(), None)
    with open(argv[7], "rb") as f:
        their_public = serialization.load_der_public_key(f.read())
    role = argv[8]
    stream = vodu.StreamPeer(fd=fd)
    with open(log_path, "w") as log:
        peer = SessionPeer(stream, log, me16, them16, private_key, their_public)
        peer.write_log("start", role=role)
        if role == "requester":
            peer.start_request()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                frames = stream.poll()
            except EOFError:
                break
            for kind, body in frames:
                if kind != vodu.DATA:
                    continue
                try:
                    m = vodu.decode_message(body)
                except ValueError as e:
                    peer.write_log("undecodable", error=str(e))
                    continue
                if peer.answer_id_ask(m):
                    continue
                if m.type in vodu.CONFIRM and m.proto == vodu.PROTO_VODU:
                    peer.send(vodu.confirmation_for(m))
                (peer.respond if role == "responder" else peer.request)(m)
            peer.keep_alive()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
