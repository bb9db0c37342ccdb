// Links between nodes (held on both sides: A in B's members exactly when B
// is in A's memberOf), the mapping of a document's "memberOf", searches of
// the graph around a node, group paths and the rights text. The rights
// letters are stored and collected, never interpreted here.
#include <cstring>

#include "Libs/Console.h"
#include "services/Auth_Server_Node.h"
#include "services/Auth_Server_Nodes.h"

namespace {

Auth_Server_Node* At(const Auth_Server_NodeList& l, uint32_t i) { return (Auth_Server_Node*)l.items[i]; }

int Find(const Auth_Server_NodeList& l, const char* idText, Auth_Server_Node** out)
{
    for (uint32_t i = 0; i < l.count; i++)
        if (idText && strcmp(Auth_Server_Node_Id(At(l, i)), idText) == 0) {
            if (out)
                *out = At(l, i);
            return 0;
        }
    return -1;
}

bool Is(const Auth_Server_Node* n, const char* idText) { return strcmp(Auth_Server_Node_Id(n), idText) == 0; }

bool IsMaster(const Auth_Server_Node* n) { return Is(n, AUTH_MASTER_NODE); }

int Search(Auth_Server_Node* n, const char* idText, int mode, Auth_Server_NodeList* visited, Auth_Server_Node** found)
{
    if (Is(n, idText)) {
        *found = n;
        return 0;
    }
    for (uint32_t i = 0; i < n->m_MemberOf.count; i++) {
        Auth_Server_Node* parent = At(n->m_MemberOf, i);
        if (Auth_Server_NodeList_Has(visited, parent))
            continue;
        Auth_Server_NodeList_Add(visited, parent);
        if ((mode != 0 && Is(parent, idText)) || Search(parent, idText, mode, visited, found) == 0) {
            if (mode != 0 && Is(parent, idText))
                *found = parent;
            return 0;
        }
    }
    for (uint32_t i = 0; i < n->m_Members.count; i++) {
        Auth_Server_Node* child = At(n->m_Members, i);
        if (Auth_Server_NodeList_Has(visited, child))
            continue;
        Auth_Server_NodeList_Add(visited, child);
        if (Is(child, idText)) {
            *found = child;
            return 0;
        }
        if (mode != 1 && Search(child, idText, mode, visited, found) == 0)
            return 0;
    }
    return 1;
}

void Collect(Auth_Server_Node* n, Auth_Server_NodeList* list, int downward, int upward)
{
    if (upward == 1)
        for (uint32_t i = 0; i < n->m_MemberOf.count; i++) {
            Auth_Server_Node* parent = At(n->m_MemberOf, i);
            if (Auth_Server_NodeList_Has(list, parent))
                continue;
            Auth_Server_NodeList_Add(list, parent);
            Collect(parent, list, downward, 0);
        }
    for (uint32_t i = 0; i < n->m_Members.count; i++) {
        Auth_Server_Node* child = At(n->m_Members, i);
        if (Auth_Server_NodeList_Has(list, child))
            continue;
        Auth_Server_NodeList_Add(list, child);
        if (downward == 1)
            Collect(child, list, downward, 0);
    }
}

void Rights(Auth_Server_Node* n, wString* text, Auth_Server_NodeList* visited)
{
    wString_sprintf(text, "(%s)%s\r\n", n->m_Name.text, n->m_Rights.text);
    for (uint32_t i = 0; i < n->m_MemberOf.count; i++) {
        Auth_Server_Node* parent = At(n->m_MemberOf, i);
        if (Auth_Server_NodeList_Has(visited, parent))
            continue;
        Auth_Server_NodeList_Add(visited, parent);
        Rights(parent, text, visited);
    }
}

}  // namespace

int Auth_Server_Node_SetMemberOf(Auth_Server_Node* n, Auth_Server_Node* parent)
{
    if (Find(n->m_MemberOf, Auth_Server_Node_Id(parent), nullptr) == 0)
        return 1;
    if (Auth_Server_NodeList_Add(&n->m_MemberOf, parent) != 0)
        return -1;
    if (!Auth_Server_NodeList_Has(&parent->m_Members, n) && Auth_Server_NodeList_Add(&parent->m_Members, n) != 0) {
        Auth_Server_NodeList_Remove(&n->m_MemberOf, parent);
        return -1;
    }
    return 0;
}

int Auth_Server_Node_SetMember(Auth_Server_Node* n, Auth_Server_Node* child)
{
    return Auth_Server_Node_SetMemberOf(child, n);
}

int Auth_Server_Node_RemoveMemberOf(Auth_Server_Node* n, Auth_Server_Node* parent)
{
    if (!Auth_Server_NodeList_Has(&n->m_MemberOf, parent))
        return 1;
    Auth_Server_NodeList_Remove(&n->m_MemberOf, parent);
    n->m_SaveReason = AUTH_NODE_SAVE_UNLINKED;
    Auth_Server_NodeList_Remove(&parent->m_Members, n);
    return 0;
}

int Auth_Server_Node_RemoveMember(Auth_Server_Node* n, Auth_Server_Node* child)
{
    return Auth_Server_Node_RemoveMemberOf(child, n);
}

int Auth_Server_Node_GetMemberOf(Auth_Server_Node* n, const char* idText, Auth_Server_Node** parent)
{
    return Find(n->m_MemberOf, idText, parent);
}

int Auth_Server_Node_GetMember(Auth_Server_Node* n, const char* idText, Auth_Server_Node** child)
{
    return Find(n->m_Members, idText, child);
}

int Auth_Server_Node_MapMemberOf(Auth_Server_Node* n)
{
    int result = 0;
    const json_t* memberOf = n->m_Document ? json_object_get(n->m_Document, "memberOf") : nullptr;
    if (memberOf) {
        for (uint32_t i = 0; i < n->m_MemberOf.count; i++)
            At(n->m_MemberOf, i)->m_Mark = 1;
        for (size_t i = 0; i < json_array_size(memberOf); i++) {
            const json_t* e = json_array_get(memberOf, i);
            Auth_Server_Node* parent;
            if (!json_is_string(e) || !n->m_Store ||
                Auth_Server_Nodes_Get(n->m_Store, json_string_value(e), &parent) != 0 || parent == n)
                continue;
            if (Auth_Server_Node_SetMemberOf(n, parent) == 0)
                result = 1;
            parent->m_Mark = 0;
        }
        for (uint32_t i = n->m_MemberOf.count; i-- > 0;) {
            Auth_Server_Node* parent = At(n->m_MemberOf, i);
            if (parent->m_Mark) {
                parent->m_Mark = 0;
                Auth_Server_Node_RemoveMemberOf(n, parent);
                result = 2;
            }
        }
    } else if (!IsMaster(n)) {
        wrintf("Warning! Failed to find memberOf data for node %s\r\n", Auth_Server_Node_Id(n));
    }
    if (n->m_MemberOf.count || IsMaster(n))
        return result;
    wrintf("Warning! %s is not a member of anything!\r\n", n->m_Name.text);
    Auth_Server_Node* master = nullptr;
    if (!n->m_Store || Auth_Server_Nodes_Get(n->m_Store, AUTH_MASTER_NODE, &master) != 0) {
        wrintf("FAILED! Error: Could not find Master Node!\r\n");
        return result;
    }
    wrintf("Moving %s to node %s\r\n", n->m_Name.text, master->m_Name.text);
    return Auth_Server_Node_SetMemberOf(n, master) == 0 ? 3 : result;
}

int Auth_Server_Node_AllNodesLoaded(Auth_Server_Node* n) { return Auth_Server_Node_MapMemberOf(n); }

int Auth_Server_Node_GetNodeByName(Auth_Server_Node* n, const char* name, int length, Auth_Server_Node** child)
{
    for (uint32_t i = 0; i < n->m_Members.count; i++) {
        Auth_Server_Node* c = At(n->m_Members, i);
        if (c->m_Name.length == uint32_t(length) && memcmp(c->m_Name.text, name, size_t(length)) == 0) {
            if (child)
                *child = c;
            return 0;
        }
    }
    return 1;
}

int Auth_Server_Node_CreateSimpleNode(Auth_Server_Node* parent, uint32_t type, const char* idText, const char* name,
                                      Auth_Server_Node** node)
{
    json_t* document = json_pack("{s:i s:i s:s s:i s:[s]}", "version", 2, "type", int(type), "name", name, "fpType", 1,
                                 "memberOf", Auth_Server_Node_Id(parent));
    if (!document)
        return -1;
    if (idText)
        json_object_set_new(document, "uuid", json_string(idText));
    int r = parent->m_Store ? Auth_Server_Nodes_Create(parent->m_Store, document, node) : -1;
    json_decref(document);
    return r;
}

int Auth_Server_Node_CreatePath(Auth_Server_Node* n, const char* path, int length, Auth_Server_Node** found)
{
    wrintf("%s > Auth_Server_Node_CreatePath(%.*s/%i): ", n->m_Name.text, length > 0 ? length : 0, path, length);
    if (length <= 0) {
        wrintf("empty\r\n");
        return -3;
    }
    const char* slash = (const char*)memchr(path, '/', size_t(length));
    int nameLength = slash ? int(slash - path) : length;
    if (slash)
        wrintf("nameLength: %i\r\n", nameLength);
    if (nameLength == 0) {
        wrintf("starts with /\r\n");
        return 1;
    }
    char name[256];
    snprintf(name, sizeof name, "%.*s", nameLength, path);
    Auth_Server_Node* child = nullptr;
    if (Auth_Server_Node_GetNodeByName(n, path, nameLength, &child) != 0) {
        wrintf("did not find node \"%s\"\r\n", name);
        int r = Auth_Server_Node_CreateSimpleNode(n, Auth_Server_Node_Type_Group, nullptr, name, &child);
        if (r != 0) {
            wrintf("Failed to create node \"%s\"! Errorcode: %i\r\n", name, r);
            return -2;
        }
        wrintf("Created node \"%s\"\r\n", name);
    } else {
        wrintf("Found node \"%s\"\r\n", name);
    }
    int rest = length - nameLength - 1;
    if (slash && rest > 0) {
        Auth_Server_Node* deeper = nullptr;
        int r = Auth_Server_Node_CreatePath(child, slash + 1, rest, &deeper);
        if (r == 0) {
            *found = deeper;
            return 0;
        }
        if (r == 1) {
            *found = n;
            return 0;
        }
        wrintf("deeper step failed\r\n");
        return -1;
    }
    *found = child;
    return 0;
}

int Auth_Server_Node_GetNodes(Auth_Server_Node* n, Auth_Server_NodeList* list, int downward, int upward)
{
    Collect(n, list, downward, upward);
    return 0;
}

int Auth_Server_Node_GetNode(Auth_Server_Node* n, const char* idText, int mode, Auth_Server_Node** found)
{
    if (!found)
        return -1;
    if (!idText)
        return 1;
    Auth_Server_NodeList visited{};
    int r = Search(n, idText, mode, &visited, found);
    Auth_Server_NodeList_Dispose(&visited);
    return r;
}

int Auth_Server_Node_SetRights(Auth_Server_Node* n, const char* text)
{
    wString_Clear(&n->m_Rights);
    if (wString_Append(&n->m_Rights, text, int(strlen(text))) != 0)
        return -1;
    n->m_SaveReason = AUTH_NODE_SAVE_CHANGED;
    return 0;
}

int Auth_Server_Node_AddNodeToRights(Auth_Server_Node* n, Auth_Server_Node* other, const char* letters)
{
    if (n->m_Rights.length && n->m_Rights.text[n->m_Rights.length - 1] != ';' &&
        wString_Append(&n->m_Rights, ";", 1) != 0)
        return -1;
    uint32_t type = other->m_Type <= AUTH_NODE_MAX_TYPE ? other->m_Type : 0;
    if (wString_sprintf(&n->m_Rights, "%s-%s#%s;", Auth_Server_Node_Type_RightsChar[type], Auth_Server_Node_Id(other),
                        letters) < 0)
        return -1;
    n->m_SaveReason = AUTH_NODE_SAVE_CHANGED;
    return 0;
}

int Auth_Server_Node_GetRights(Auth_Server_Node* n, wString* text)
{
    wrintf("Auth_Server_Node_GetRights(%s)\r\n", Auth_Server_Node_Id(n));
    Auth_Server_NodeList visited{};
    Auth_Server_NodeList_Add(&visited, n);
    Rights(n, text, &visited);
    Auth_Server_NodeList_Dispose(&visited);
    return 0;
}
