#pragma once
// The node store of the authentication server: every account node of one
// folder (one file per node, named by its id; credential records in
// "<folder>/licenses"), the three special nodes, lookups by id, login hash,
// mail and reset code, the node list for clients and the nodes' steps. It
// owns every node and the SMTP client of the account mails; its owner drives
// Auth_Server_Nodes_Work from a task of its own.
#include <cstdint>

#include <jansson.h>

#include "Libs/wString.h"
#include "services/Auth_Server_Node.h"

struct SMTPClient;
struct StateMachineTask;

inline constexpr const char* AUTH_MASTER_NODE = "50b8b828-f0d8-e0c0-10e6-10bc1c606ec0";
inline constexpr const char* AUTH_ADMINISTRATOR_NODE = "74c060e4-dc80-00b0-d370-402cbc00d0eb";
inline constexpr const char* AUTH_PUBLIC_NODE = "10dccaa8-037d-42ae-a959-bfb280571a0f";
constexpr uint16_t AUTH_SMTP_PORT = 25;
constexpr uint64_t AUTH_NODES_STEP_MS = 100;

struct Auth_Server_Nodes {
    wString nodesFolder;              // as passed in
    wString licensesFolder;           // "%s/licenses"
    Auth_Server_NodeList nodes;       // Auth_Server_Node*, owned; ascending lastSeen after loading
    uint64_t nextWork;                // scheduler ms of the next step
    Auth_Server_Node* master;         // the root of the graph, once identified
    Auth_Server_Node* administrator;  // the sender of account mails, once identified
    Auth_Server_Node* publicNode;     // once identified
    SMTPClient* smtp;                 // NULL while no mail server is set
    wString webHost;                  // host of the front end the reset links lead to; empty: none
    StateMachineTask* task;           // "Auth_Server_Nodes" once started; NULL while the owner steps the store
};

// smtpHost is "host" or "host:port" (port 25 when none); empty: no account
// mails. webHost is the front end's host for reset links. NULL takes each
// from config.json: the endpoints "smtp" and "webos".
// 0, -5 a folder cannot be made, -3 the SMTP client cannot be set up.
int Auth_Server_Nodes_Initialize(Auth_Server_Nodes* store, const char* folder, const char* smtpHost,
                                 const char* webHost);
int Auth_Server_Nodes_Work(Auth_Server_Nodes* store, uint64_t now);  // 1 not due, 0
// The task "Auth_Server_Nodes" that steps the store on every scheduler pass: 0, -1.
int Auth_Server_Nodes_StartTask(Auth_Server_Nodes* store);
int Auth_Server_Nodes_Load(Auth_Server_Nodes* store);  // 0
// 0 with the node; 2 "uuid" names an existing node; -1 no node; 3 the read refused the document.
int Auth_Server_Nodes_Create(Auth_Server_Nodes* store, const json_t* document, Auth_Server_Node** node);
int Auth_Server_Nodes_Remove(Auth_Server_Nodes* store, Auth_Server_Node* node);                    // 0, -1
int Auth_Server_Nodes_Get(Auth_Server_Nodes* store, const char* idText, Auth_Server_Node** node);  // 0, 1
int Auth_Server_Nodes_LookupByHash(Auth_Server_Nodes* store, const uint8_t* hash, int length,
                                   Auth_Server_Node** node);                                              // 0, 1
int Auth_Server_Nodes_LookupByMail(Auth_Server_Nodes* store, const char* mail, Auth_Server_Node** node);  // 0, 1
// 0 valid, -1 zero or expired, 1 none.
int Auth_Server_Nodes_LookupByResetCode(Auth_Server_Nodes* store, const char* codeText, Auth_Server_Node** node);
int Auth_Server_Nodes_GetList(Auth_Server_Nodes* store, wString* text, uint32_t type, int detail);  // 0, -1
void Auth_Server_Nodes_Dispose(Auth_Server_Nodes* store);
void BubbleSortLinkedList(Auth_Server_NodeList* list);  // by lastSeen, stable
