#pragma once
// The "Core" session's JSON requests (the front end discovers the device,
// reads its hardware summary, reads and changes config.json) and the device's
// own RSA key pair: created on the first start, repaired at later starts.
// Replies are new references the session releases; key records live only
// inside each call.
#include <cstdint>

struct ComMessage;
struct json_t;

// The "Core" session's handler: the reply code, *reply set to the data (or NULL).
int VornCore_JSONMessageReceived(void* core, ComMessage* message, json_t* parameters, json_t** reply, uint64_t now_ms);

// Creates, locks, stores and registers a new device key pair: 0; -1 the
// passphrase file cannot be written, -2 a private key is on file or its
// record fails, -3 the same for the public key, -4 generation, -5 unlock,
// -6 public export, -7 private save, -8 public save.
int VornCore_GenerateKeys();

// At start-up: loads the device key pair. A private key file that does not
// load is kept aside as ".broken" (logged) and a new pair is made; a missing
// or unreadable public key file is rebuilt from the private key. 0 the pair
// is on file, 1 a new pair was made, negative: GenerateKeys' or the repair's failure.
int VornCore_LoadKeys();
