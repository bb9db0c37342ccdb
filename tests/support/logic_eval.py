#!/usr/bin/python3
"""A small evaluator of logic passes, written from the pass rules alone.

Blocks: DecimalOutput (5) copies the value its "Value" input reads, when that
input is wired to an existing output; DecimalInput (4) takes its page port's
value; InlinePage (0) makes its page at its place on its first pass, rewires
its application, then runs the page's blocks. A read sees the source's value
at that moment: an earlier block's from this pass, a later one's from the last.

Usage: logic_eval.py document.json initial.json passes
initial: {"<id>": value} for top-level blocks. Prints
{"top": {id: value}, "pages": {"<page id>": {id: value}}}.
"""
import json
import sys


class App:
    def __init__(self, blocks, parent=None):
        self.blocks = blocks  # document order
        self.by_id = {}
        for b in blocks:
            self.by_id.setdefault(b["id"], b)  # the first of equal ids
        self.values = {id(b): 0.0 for b in blocks}
        self.pages = {}  # id(page block) -> App

    def first(self, type_, name):
        for b in self.blocks:
            if b["type"] == type_ and b.get("constant", {}).get("Name") == name:
                return b
        return None

    def source(self, entry):
        """(app, block) whose value the wiring entry reads, or None."""
        src = self.by_id.get(entry["block"])
        if src is None:
            return None
        if src["type"] in (4, 5) and entry["output"] == "Value":
            return (self, src)
        if src["type"] == 0 and id(src) in self.pages:
            page = self.pages[id(src)]
            inner = page.first(5, entry["output"])
            return (page, inner) if inner else None
        return None

    def wired(self, block, port):
        for e in block.get("input", []):
            if e["type"] == "DEC" and e["name"] == port:
                return self.source(e)
        return None

    def work(self, parent_links=None):
        for b in self.blocks:
            if b["type"] == 5:
                s = self.wired(b, "Value")
                if s:
                    self.values[id(b)] = s[0].values[id(s[1])]
            elif b["type"] == 4 and parent_links:
                link = parent_links.get(b.get("constant", {}).get("Name"))
                if link:
                    self.values[id(b)] = link[0].values[id(link[1])]
            elif b["type"] == 0:
                if id(b) not in self.pages:
                    self.pages[id(b)] = App(b["pageData"]["block"], self)
                page = self.pages[id(b)]
                links = {}
                for e in b.get("input", []):
                    if e["type"] == "DEC" and page.first(4, e["name"]):
                        links[e["name"]] = self.source(e)  # each entry writes the slot again
                page.work({k: v for k, v in links.items() if v})


def main():
    doc = json.load(open(sys.argv[1]))
    initial = json.load(open(sys.argv[2]))
    app = App(doc["file"]["block"])
    for b in app.blocks:
        if str(b["id"]) in initial and app.by_id[b["id"]] is b:
            app.values[id(b)] = float(initial[str(b["id"])])
    for _ in range(int(sys.argv[3])):
        app.work()
    out = {"top": {}, "pages": {}}
    for b in app.blocks:
        if b["type"] == 5 and app.by_id[b["id"]] is b:
            out["top"][str(b["id"])] = app.values[id(b)]
        if b["type"] == 0 and id(b) in app.pages:
            page = app.pages[id(b)]
            out["pages"][str(b["id"])] = {str(x["id"]): page.values[id(x)] for x in page.blocks if x["type"] == 5 and page.by_id[x["id"]] is x}
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    main()
