#!/usr/bin/env python3
"""Writes stubs.h: for each named WebView2 interface, a class `Stub<Name>` that implements every
method of it and of its base interfaces (IUnknown aside) as "not implemented": it records the call
and answers E_NOTIMPL; `implements(iid)` tells whether iid is one of that chain. The stand-in's objects derive from these and override what they model, so
every slot of every vtable exists whatever the program calls.

  make_stubs.py WebView2.h OUT.h Interface...
"""
import re
import sys

header, out_path, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()
text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)

# The C++ form of each interface: MIDL_INTERFACE("...") Name : public Base { public: ... };
interfaces = {}
for m in re.finditer(r'MIDL_INTERFACE\("[^"]*"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', text, re.S):
    name, base, body = m.group(1), m.group(2), m.group(3)
    methods = []
    for mm in re.finditer(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;", body, re.S):
        params = [p.strip() for p in mm.group(2).split(",") if p.strip()]
        types = []
        for p in params:
            pm = re.match(r"^(.*?)(\w+)\s*$", p, re.S)
            types.append(" ".join(pm.group(1).split()) if pm else p)
        methods.append((mm.group(1), types))
    interfaces[name] = (base, methods)


def all_methods(name):
    chain = []
    while name in interfaces:
        base, methods = interfaces[name]
        chain.append((name, methods))
        name = base
    out = []
    for iface, methods in reversed(chain):
        out.extend((iface, m, t) for m, t in methods)
    return out


lines = [
    "// Generated from the WebView2 SDK's header by make_stubs.py; not edited by hand.",
    "#pragma once",
    "#include <WebView2.h>",
    "namespace standin {",
    "HRESULT not_implemented(const char* method);",
]
for name in wanted:
    if name not in interfaces:
        sys.exit(f"make_stubs.py: {name} is not in {header}")
    lines.append(f"class Stub{name} : public {name} {{")
    lines.append(" public:")
    chain, at = [], name
    while at in interfaces:
        chain.append(at)
        at = interfaces[at][0]
    tests = " || ".join(f"IsEqualIID(riid, IID_{c})" for c in chain)
    lines.append(f"  static bool implements(REFIID riid) {{ return {tests}; }}")
    for iface, method, types in all_methods(name):
        lines.append(f"  HRESULT STDMETHODCALLTYPE {method}({', '.join(types)}) override {{"
                     f" return not_implemented(\"{iface}::{method}\"); }}")
    lines.append("};")
lines.append("}  // namespace standin")
open(out_path, "w", encoding="utf-8").write("\n".join(lines) + "\n")
