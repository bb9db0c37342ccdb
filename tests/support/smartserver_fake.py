#!/usr/bin/python3
"""A SmartServer web service for the tests: SOAP over HTTP on loopback.

    smartserver_fake.py PORT SCRIPT RECORD

Answers POST /WSDL/iLON100.WSDL. Before every answer it reads the JSON file
SCRIPT, so a test changes the behaviour between requests:
  "silent": true        read the request and never answer
  "status": N           answer with that status and an empty body
  "auth": "Basic ..."   List requests without this Authorization get 401
  "list": {KIND: TEXT}  the reply to a List request for that item type
                        (LON_Device_Cfg, ...); an empty ListResponse otherwise
  "read": {NAME: TEXT}  the reply to a Read request for that device name
                        (the name is taken from the XPath, entities decoded)
Any other path gets 404. Every request is appended to RECORD as one JSON line
{"path", "authorization", "content_type", "soapaction", "body"}.
"""
import html
import json
import re
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT = int(sys.argv[1])
SCRIPT = sys.argv[2]
RECORD = sys.argv[3]

EMPTY_LIST = ('<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/'
              'soap/envelope/"><SOAP-ENV:Body><ListResponse><iLonItem></iLonItem></ListResponse></SOAP-ENV:Body>'
              '</SOAP-ENV:Envelope>')


def script():
    try:
        with open(SCRIPT) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        with open(RECORD, "a") as f:
            f.write(json.dumps({"path": self.path, "authorization": self.headers.get("Authorization"),
                                "content_type": self.headers.get("Content-Type"),
                                "soapaction": self.headers.get("SOAPAction"), "body": body}) + "\n")
        s = script()
        if s.get("silent"):
            time.sleep(3600)
            return
        if self.path != "/WSDL/iLON100.WSDL":
            return self.answer(404, "")
        if "status" in s:
            return self.answer(int(s["status"]), "")
        if "<List" in body:
            if "auth" in s and self.headers.get("Authorization") != s["auth"]:
                return self.answer(401, "")
            kind = re.search(r'@xsi:type="([^"]*)"', body)
            return self.answer(200, s.get("list", {}).get(kind.group(1) if kind else "", EMPTY_LIST))
        if "<Read" in body:
            name = re.search(r'starts-with\(UCPTname,"(.*)/"\)', body)
            device = html.unescape(name.group(1)) if name else ""
            return self.answer(200, s.get("read", {}).get(device, ""))
        return self.answer(400, "")

    def answer(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
