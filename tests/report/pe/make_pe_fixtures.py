#!/usr/bin/env python3
"""Writes the two small PE images that the module-tool tests inspect: tiny32.dll (PE32, x86) and
tiny64.dll (PE32+, x64). Run it in this folder: python3 make_pe_fixtures.py

Both images are laid out by hand, byte by byte, so that every field the tests rely on is known:
  file alignment 0x200, section alignment 0x1000, headers 0x200 bytes
  .text   RVA 0x1000, raw data at file offset 0x200 (size 0x200): four routines, each
          "mov eax, n / ret" (B8 nn 00 00 00 C3) at RVA 0x1000, 0x1010, 0x1020, 0x1030 (n = 1..4)
  .edata  RVA 0x2000, raw data at file offset 0x400 (size 0x200): the export directory
  SizeOfImage 0x3000; the RVA of a byte differs from its file offset, as in real images.
Exports (ordinal base 1, seven function-table entries):
  index 0, ordinal 1  "Alpha"                    -> 0x1000
  index 1, ordinal 2  "Gamma"                    -> 0x1010
  index 2, ordinal 3  "Fwd"                      -> forwarder "absent.Target" (a module never loaded)
  index 3, ordinal 4  "@Unit@TForm@Create$qqrv"  -> 0x1020
  index 4, ordinal 5  (no name)                  -> 0x1030
  index 5, ordinal 6  (empty entry)              -> 0
  index 6, ordinal 7  "FwdLoaded"                -> forwarder "<other image>.Gamma": tiny32 forwards
                                                    into tiny64 and the other way round
"""
import struct


def build(bits):
    pe32plus = bits == 64
    name = b"tiny%d.dll" % bits
    other = b"tiny32" if pe32plus else b"tiny64"
    text = bytearray(0x200)
    for i in range(4):
        text[i * 0x10:i * 0x10 + 6] = bytes([0xB8, i + 1, 0, 0, 0, 0xC3])

    edata_rva = 0x2000
    names = [b"@Unit@TForm@Create$qqrv", b"Alpha", b"Fwd", b"FwdLoaded", b"Gamma"]  # sorted
    name_index = {b"Alpha": 0, b"Gamma": 1, b"Fwd": 2, b"@Unit@TForm@Create$qqrv": 3, b"FwdLoaded": 6}
    count = 7
    # Directory (40 bytes), function table, name table, ordinal table, then the strings.
    func_off = 40
    names_off = func_off + 4 * count
    ords_off = names_off + 4 * len(names)
    strings_off = ords_off + 2 * len(names)
    strings = bytearray()

    def add_string(s):
        at = strings_off + len(strings)
        strings.extend(s + b"\0")
        return edata_rva + at

    dll_name_rva = add_string(name)
    name_rvas = [add_string(n) for n in names]
    fwd_absent = add_string(b"absent.Target")
    fwd_loaded = add_string(other + b".Gamma")
    funcs = [0x1000, 0x1010, fwd_absent, 0x1020, 0x1030, 0, fwd_loaded]
    edata = bytearray()
    edata += struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, dll_name_rva, 1, count, len(names),
                         edata_rva + func_off, edata_rva + names_off, edata_rva + ords_off)
    edata += b"".join(struct.pack("<I", f) for f in funcs)
    edata += b"".join(struct.pack("<I", r) for r in name_rvas)
    edata += b"".join(struct.pack("<H", name_index[n]) for n in names)
    edata += strings
    export_size = len(edata)
    edata += bytes(0x200 - len(edata))

    dos = bytearray(0x40)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    machine = 0x8664 if pe32plus else 0x14C
    opt_size = 240 if pe32plus else 224
    file_header = struct.pack("<HHIIIHH", machine, 2, 0, 0, 0, opt_size, 0x2102 if not pe32plus else 0x2022)
    if pe32plus:
        opt = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0x200, 0x200, 0, 0, 0x1000)
        opt += struct.pack("<Q", 0x180000000)
    else:
        opt = struct.pack("<HBBIIIIII", 0x10B, 14, 0, 0x200, 0x200, 0, 0, 0x1000, 0x2000)
        opt += struct.pack("<I", 0x10000000)
    opt += struct.pack("<IIHHHHHHIIIIHH", 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x3000, 0x200, 0, 3, 0x160)
    sizes = (0x100000, 0x1000, 0x100000, 0x1000)
    opt += struct.pack("<QQQQ" if pe32plus else "<IIII", *sizes)
    opt += struct.pack("<II", 0, 16)
    dirs = [(0, 0)] * 16
    dirs[0] = (edata_rva, export_size)
    opt += b"".join(struct.pack("<II", *d) for d in dirs)
    assert len(opt) == opt_size
    sections = struct.pack("<8sIIIIIIHHI", b".text", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    sections += struct.pack("<8sIIIIIIHHI", b".edata", 0x200, 0x2000, 0x200, 0x400, 0, 0, 0, 0, 0x40000040)
    headers = dos + b"PE\0\0" + file_header + opt + sections
    headers += bytes(0x200 - len(headers))
    return name, bytes(headers + text + edata)


for bits in (32, 64):
    file_name, image = build(bits)
    with open(file_name.decode(), "wb") as f:
        f.write(image)
