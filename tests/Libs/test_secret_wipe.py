"""Secrets are cleared only through Secret_Wipe (Libs/Secret.h).

A memset of a buffer that is about to go out of scope or be freed is a dead
store the optimiser removes, so the key or plaintext stays in memory: this
happened to the decrypted session key in the release build. The rule runs
over the sources, so it covers every build and costs no release build:
  - the C library's and the crypto library's own wipes are called from
    Libs/Secret.cpp only, so there is one way to wipe;
  - memset and bzero never clear an object whose name marks a secret (its
    words include key, plain, secret, pass, pwd, password...). A line whose
    comment says "not a secret" is a record that merely has such a name.
"""
import os
import pathlib
import re

ROOT = pathlib.Path(os.environ.get("VORN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
FOLDERS = ["Libs", "core", "net", "com", "devices", "hardware", "services", "schedules", "logics"]
HELPER = "Libs/Secret.cpp"

SECRET_WORDS = {"key", "keys", "plain", "plaintext", "cleartext", "secret", "secrets", "pass", "passphrase",
                "password", "passwords", "pwd"}
NOT_NAMES = {"static_cast", "reinterpret_cast", "const_cast", "void", "const", "char", "uint8_t", "sizeof"}
WAIVER = "not a secret"

OWN_WIPE = re.compile(r"\b(explicit_bzero|zeromem|memset_s|explicit_memset)\s*\(")
CLEAR = re.compile(r"\b(?:std::)?(memset|bzero)\s*\(")
# Comments, strings and character literals, so only code is looked at.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def code_of(text):
    """The text with comments and literals blanked, line breaks kept."""
    return NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def first_argument(code, start):
    depth, out = 0, []
    for ch in code[start:]:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif ch == "," and depth == 0:
            break
        out.append(ch)
    return "".join(out)


def words(name):
    name = re.sub(r"^[mgst]_", "", name)
    return [w.lower() for w in re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|\d+", name)]


def names_a_secret(argument):
    """Whether the object cleared (the last name in the argument) is a secret.
    A secret word followed by "id" names a key's id, which is public."""
    names = [n for n in re.findall(r"[A-Za-z_]\w*", argument) if n not in NOT_NAMES]
    if not names:
        return False
    w = words(names[-1])
    return any(x in SECRET_WORDS and (i + 1 == len(w) or w[i + 1] != "id") for i, x in enumerate(w))


def findings(relative, text):
    code, lines = code_of(text), text.splitlines()
    found = []
    for m in OWN_WIPE.finditer(code):
        if relative != HELPER:
            found.append((code.count("\n", 0, m.start()) + 1, f"{m.group(1)}: wipe through Secret_Wipe"))
    for m in CLEAR.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        if names_a_secret(first_argument(code, m.end())) and WAIVER not in lines[line - 1]:
            found.append((line, f"{m.group(1)} clears a secret: the compiler may drop it, use Secret_Wipe"))
    return found


def sources():
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".cpp", ".c", ".h", ".hpp"):
                yield path.relative_to(ROOT).as_posix(), path.read_text(errors="replace")


def test_rule_flags_secret_clears_and_nothing_else():
    cases = [
        ("memset(plain, 0, sizeof plain);", 1),
        ("    std::memset(&record->keyData, 0, n);", 1),
        ("memset(f->writeKey, 0, sizeof f->writeKey);", 1),
        ("memset(static_cast<void*>(key), 0, sizeof *key);", 1),
        ("bzero(c->password, c->passwordLength);", 1),
        ("memset(n->m_LegacyKey, 0, 20);", 1),
        ("explicit_bzero(buffer, 16);", 1),
        ("zeromem(loaded, length);", 1),
        ("memset(m->signerKeyId, 0, sizeof m->signerKeyId);", 0),
        ("memset(&key->rsa, 0, sizeof key->rsa);", 0),
        ("memset(record, 0, sizeof *record);", 0),
        ("memset(key, 0, sizeof *key);  // ids and pointers, not a secret", 0),
        ("// memset(plain, 0, sizeof plain);", 0),
        ('wrintf("memset(key, 0, 32)");', 0),
        ("Secret_Wipe(plain);", 0),
    ]
    for line, expected in cases:
        assert len(findings("com/x.cpp", line + "\n")) == expected, line
    assert findings(HELPER, "explicit_bzero(area, length);\n") == []


def test_no_secret_is_cleared_but_through_the_helper():
    scanned, found = 0, []
    for relative, text in sources():
        scanned += 1
        found += [f"{relative}:{line}: {what}" for line, what in findings(relative, text)]
    assert scanned > 100, f"no sources under {ROOT}"
    assert not found, "\n".join(found)
