#include "net/yuarel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Libs/WAllocator.h"

namespace {

constexpr long PORT_MAX = 65535;

// Cuts text at the first c and hands back what follows, or NULL.
char* CutAt(char* text, char c)
{
    char* at = strchr(text, c);
    if (!at)
        return nullptr;
    *at = 0;
    return at + 1;
}

// The port before the path: each character is taken as a digit without a
// check, as URLs written for the controller have always been read. A value
// outside 0..65535 at any step is refused rather than overflowing or being
// cut to 16 bits later.
bool PortDigitwise(const char* from, const char* end, int32_t* port)
{
    long value = 0;
    for (const char* p = from; p < end; p++) {
        value = value * 10 + (*p - '0');
        if (value < 0 || value > PORT_MAX)
            return false;
    }
    *port = int32_t(value);
    return true;
}

// The port at the end of the text: a decimal number (leading digits as atoi reads them).
bool PortDecimal(const char* text, int32_t* port)
{
    errno = 0;
    long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value < 0 || value > PORT_MAX)
        return false;
    *port = int32_t(value);
    return true;
}

// Splits one query pair at its first "=".
void SplitPair(yuarel_param* param) { param->val = CutAt(param->key, '='); }

}  // namespace

int yuarel_parse(yuarel* url, char* text)
{
    if (!url || !text)
        return -1;
    if (char* fragment = CutAt(text, '#'))
        url->fragment = fragment;
    if (char* query = CutAt(text, '?'))
        url->query = query;

    if (*text == '/') {  // relative: path only
        url->path = text + 1;
        return 0;
    }

    char* colon = strchr(text, ':');
    if (!colon || colon == text || colon[1] != '/' || colon[2] != '/')
        return -1;
    url->scheme = text;
    *colon = 0;
    char* host = colon + 3;
    if (!*host)
        return -1;
    url->host = host;

    char* path = CutAt(host, '/');
    if (path)
        url->path = path;

    if (char* at = strchr(host, '@')) {
        if (at == host)
            return -1;
        url->username = host;
        *at = 0;
        url->host = at + 1;
        char* password = CutAt(url->username, ':');
        if (!password)
            return -1;  // a user name needs its password
        url->password = password;
    }
    if (!*url->host)
        return -1;

    if (char* port = strchr(url->host, ':')) {
        *port++ = 0;
        if (!*port)
            return -1;
        // With a path its "/" was cut to a zero right after the port text.
        bool ok = path ? PortDigitwise(port, path - 1, &url->port) : PortDecimal(port, &url->port);
        if (!ok)
            return -1;
    }
    return *url->host ? 0 : -1;
}

int yuarel_init(yuarel* url, const char* text)
{
    *url = yuarel{};
    if (!text)
        return -1;
    size_t length = strlen(text);
    if (length <= 8)
        return -2;
    url->copy = (char*)WAllocator_Alloc(uint32_t(length + 1));
    if (!url->copy)
        return -3;
    memcpy(url->copy, text, length + 1);
    if (yuarel_parse(url, url->copy) != 0)
        return -4;
    if (url->port == 0)
        url->port = url->scheme && strcmp(url->scheme, "https") == 0 ? 443 : 80;
    return 0;
}

void yuarel_dispose(yuarel* url)
{
    if (url->copy)
        WAllocator_Free(url->copy);
    url->copy = nullptr;
}

int yuarel_split_path(char* path, char** parts, int max)
{
    if (!path || !*path)
        return -1;
    int count = 0;
    while (count < max) {
        while (*path == '/')
            path++;
        if (!*path)
            break;
        parts[count++] = path;
        char* slash = strchr(path, '/');
        if (!slash)
            break;
        *slash = 0;
        path = slash + 1;
    }
    return count;
}

int yuarel_parse_query(char* query, char delimiter, yuarel_param* params, int max)
{
    if (!query || !*query)
        return -1;
    if (max <= 0)
        return 0;
    int count = 1;
    params[0] = {query, nullptr};
    char* p = query;
    while (count < max && (p = strchr(p, delimiter))) {
        *p++ = 0;
        params[count] = {p, nullptr};
        SplitPair(&params[count - 1]);
        count++;
    }
    SplitPair(&params[count - 1]);
    return count;
}
