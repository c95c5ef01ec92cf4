"""The test client (tests/tools/orvoclient.py): its bit buffer and channel
against byte vectors derived by hand from the wire layouts, fragment and
split reassembly of packets built here, the readers of server messages and
connectionless replies, a whole connection against a scripted peer that
loses packets, and live round trips against the real server."""
import contextlib
import os
import random
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from orvo import Server

SOURCE = Path(os.environ.get("ORVO_SOURCE_DIR", str(Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(SOURCE / "tests" / "tools"))

import orvoclient as oc  # noqa: E402

OOB = b"\xff\xff\xff\xff"


# ---------------------------------------------------------------- bit buffer

def written(steps, **kw):
    w = oc.BitWriter(**kw)
    for name, *args in steps:
        getattr(w, "write_" + name)(*args)
    return w


# (writes, bytes on the wire, reads giving the values back)
# Bit i of a buffer is bit i % 8 of byte i // 8, fields least significant
# bit first, so a run of fields is the integer sum(value << offset) stored
# little-endian:
#   1 (1 bit) at 0, 2 (3 bits) at 1, 0xAB (8 bits) at 4 -> 0xAB5 -> B5 0A
#   signed -3 in 4 bits: low 3 bits of -3 are 101, then sign 1 -> 1101 = 0x0D
#   short 40000 = 0x9C40: low 15 bits 0x1C40 (7232), sign 0 -> 40 1C
#   long -2^31: low 31 bits 0, sign 1 -> 00 00 00 80
#   angle -90 in 16 bits: 270 * 65536 / 360 = 49152 -> 00 C0; 360 -> 0
#   coord 4095.875 * 8 = 32767 -> FF 7F; 4096 * 8 = 32768 keeps 15 low bits 0
#   bit 1 then "A\0": 1 | 0x41 << 1 = 0x83, then the zero byte at bit 9
BIT_ROWS = [
    ([("ubits", 1, 1), ("ubits", 2, 3), ("ubits", 0xAB, 8)], b"\xb5\x0a",
     [("ubits", 1, 1), ("ubits", 2, 3), ("ubits", 0xAB, 8)]),
    ([("sbits", -3, 4)], b"\x0d", [("sbits", -3, 4)]),
    ([("sbits", 5, 4), ("sbits", -8, 4)], b"\x85", [("sbits", 5, 4), ("sbits", -8, 4)]),
    ([("short", -1)], b"\xff\xff", [("short", -1)]),
    ([("short", 40000)], b"\x40\x1c", [("short", 7232)]),
    ([("word", 40000)], b"\x40\x9c", [("word", 40000)]),
    ([("long", -2147483648), ("long", 2147483647)], b"\x00\x00\x00\x80\xff\xff\xff\x7f",
     [("long", -2147483648), ("long", 2147483647)]),
    ([("char", -2), ("byte", 254)], b"\xfe\xfe", [("char", -2), ("byte", 254)]),
    ([("float", 1.0)], b"\x00\x00\x80\x3f", [("float", 1.0)]),
    ([("bitangle", -90, 16)], b"\x00\xc0", [("bitangle", -90.0, 16)]),
    ([("bitangle", 360, 16), ("bitangle", 0, 8)], b"\x00\x00\x00", [("ubits", 0, 24)]),
    ([("bitangle", 180, 16)], b"\x00\x80", [("bitangle", 180.0, 16)]),
    ([("coord", 4095.875)], b"\xff\x7f", [("coord", 4095.875)]),
    ([("coord", 4096)], b"\x00\x00", [("coord", 0.0)]),
    ([("coord", -0.1)], b"\x00\x00", [("coord", 0.0)]),
    ([("coord", -1.5)], b"\xf4\xff", [("coord", -1.5)]),
    ([("ubits", 1, 1), ("string", "A")], b"\x83\x00\x00", [("bit", 1), ("string", "A")]),
    ([("string", None)], b"\x00", [("string", "")]),
    ([("bits", b"\xff\x05", 11)], b"\xff\x05", [("bits", b"\xff\x05", 11)]),
]


@pytest.mark.parametrize("writes, wire, reads", BIT_ROWS)
def test_fields_are_packed_least_significant_bit_first(writes, wire, reads):
    assert written(writes).data() == wire
    r = oc.BitReader(wire)
    for name, expected, *args in reads:
        got = getattr(r, "read_" + name)(*args)
        assert got == expected, (name, args, got)
    assert not r.overflow


def test_big_world_coordinates_are_halves():
    w = written([("coord", -16384), ("coord", 16383.5)], big_world=True)
    assert w.data() == b"\x00\x80\xff\x7f"
    r = oc.BitReader(w.data(), big_world=True)
    assert [r.read_coord(), r.read_coord()] == [-16384.0, 16383.5]


def test_reads_at_the_end_of_a_message():
    # an 8-bit read with 0..7 bits left gives 0 and changes nothing
    for left in range(8):
        r = oc.BitReader(b"\xff\xff", nbits=8 + left)
        r.read_byte()
        assert (r.read_byte(), r.cur, r.overflow) == (0, 8, False), left
    # a 16-bit read with 8 bits left overflows and moves to the limit
    r = oc.BitReader(b"\xff")
    assert (r.read_short(), r.cur, r.overflow) == (0, 8, True)
    # a single bit past the limit overflows, the cursor stays
    r = oc.BitReader(b"\x01", nbits=1)
    assert r.read_bit() == 1 and r.read_bit() == 0 and (r.cur, r.overflow) == (1, True)
    # a string that runs into the end simply ends there
    r = oc.BitReader(b"abc")
    assert (r.read_string(), r.overflow) == ("abc", False)
    # a float cut short reads its missing bytes as zero
    r = oc.BitReader(b"\x00\x00\x80")
    assert r.read_float() == struct.unpack("<f", b"\x00\x00\x80\x00")[0] and not r.overflow


def test_writes_up_to_the_limit():
    w = oc.BitWriter(max_bits=16)
    w.write_word(0xBEEF)
    assert (w.cur, w.overflow) == (16, False)
    w.write_bit(1)
    assert (w.cur, w.overflow) == (16, True)
    w = oc.BitWriter(max_bits=20)
    w.write_byte(1)
    w.write_short(5)
    assert (w.cur, w.overflow, w.data()) == (20, True, b"\x01\x00\x00")


def test_strings_percent_length_and_lines():
    r = oc.BitReader(written([("string", "50%")]).data())
    assert r.read_string() == "50."
    long_text = "x" * 5000
    r = oc.BitReader(written([("string", long_text)]).data())
    assert r.read_string() == "x" * 4095 and r.cur == 4095 * 8
    r = oc.BitReader(written([("string", "one\ntwo")]).data())
    assert [r.read_string(line=True), r.read_string(line=True)] == ["one", "two"]


def test_excise_cuts_bits_out():
    # 40 bits 0x11 22 33 44 55: cut 16 bits at bit 8 -> bits 8..23 are old 24..39
    r = oc.BitReader(b"\x11\x22\x33\x44\x55")
    r.excise(8, 16)
    assert (r.nbits, r.cur, r.data) == (24, 8, b"\x11\x44\x55")
    # an unaligned cut: 12 bits 0xABC, cut 4 bits at bit 4 -> 0xAC
    r = oc.BitReader(b"\xbc\x0a", nbits=12)
    r.excise(4, 4)
    assert (r.nbits, r.cur) == (8, 4)
    r.cur = 0
    assert r.read_ubits(8) == 0xAC


# ---------------------------------------------------------------- Huffman code

# The length big-endian, then per byte its path from the root (1 = right
# child) or, for a byte not seen yet, the escape path and its 8 bits most
# significant first; bits fill each byte from its lowest one.
#   41: escape is the root (empty path), 0x41 = 01000001 into bits 0..7 -> 0x82,
#       24 bits -> 24 / 8 + 1 = 4 bytes
#   41 41: the second 0x41 is the right child of the new root: one bit 1 -> 01
@pytest.mark.parametrize("payload, coded", [
    ("41", "00018200"),
    ("4141", "00028201"),
    ("616162", "0003861901"),
    ("01020102", "000480800a"),
])
def test_huffman_codes(payload, coded):
    assert oc.huff_compress(bytes.fromhex(payload)).hex() == coded
    assert oc.huff_decompress(bytes.fromhex(coded)).hex() == payload


def test_huffman_round_trips():
    rng = random.Random(7)
    payloads = [b"\x00", bytes(range(256)), bytes(range(256)) * 3, b"\xff" * 1000,
                bytes(rng.randrange(256) for _ in range(3000)),
                bytes(rng.choice(b"\x00\x01\x01\x02\x40") for _ in range(65535))]
    for i, payload in enumerate(payloads):
        assert oc.huff_decompress(oc.huff_compress(payload)) == payload, i


def test_huffman_edges():
    assert oc.huff_decompress(b"\x00\x00\x55") == b""
    # cut after the first byte's code: the rest expands to zeros
    assert oc.huff_decompress(bytes.fromhex("000386")) == b"\x61\x00\x00"
    assert oc.huff_decompress(bytes.fromhex("00ff")) == b"\x00" * 255
    assert oc.huff_decompress(bytes.fromhex("0003861901"), limit=2) == b"\x61\x61"
    for size in (0, 80000):
        with pytest.raises(ValueError):
            oc.huff_compress(b"\x01" * size)


# ---------------------------------------------------------------- net channel

def server_datagram(seq, ack, ack_bit=0, reliable=False, frags=None, payload=b""):
    """a datagram as the server's channel writes it: no qport; frags is
    [(id, start, length) or None] * 2; padded with no-op bytes to 16"""
    word1 = seq | (reliable << 31) | ((frags is not None) << 30)
    out = struct.pack("<II", word1, ack | (ack_bit << 31))
    for frag in frags or []:
        out += b"\x00" if frag is None else b"\x01" + struct.pack("<Iii", *frag)
    out += payload
    return out + b"\x01" * max(0, 16 - len(out))


def test_first_packets_of_a_client_channel():
    chan = oc.Netchan(qport=0x1234)
    # sequence 1, ack 0, qport 34 12, padded with six no-op bytes
    assert chan.transmit() == b"\x01\0\0\0" + b"\0\0\0\0" + b"\x34\x12" + b"\x01" * 6
    chan.message.write_byte(oc.CLC_STRINGCMD)
    chan.message.write_string("new")
    # sequence 2 with the reliable bit (31), then clc_stringcmd "new"
    assert chan.transmit() == b"\x02\0\0\x80" + b"\0\0\0\0" + b"\x34\x12" + b"\x03new\x00" + b"\x01"
    # the block in flight is not repeated before the server has answered
    assert chan.transmit(b"\x01" * 10) == b"\x03\0\0\0" + b"\0\0\0\0" + b"\x34\x12" + b"\x01" * 10


def test_reliable_block_is_resent_until_confirmed():
    chan = oc.Netchan(qport=7)
    chan.message.write_byte(oc.CLC_STRINGCMD)
    chan.message.write_string("new")
    block = b"\x03new\x00"

    def sent():
        d = chan.transmit()
        word1, word2 = struct.unpack_from("<II", d)
        return word1 & 0x3FFFFFFF, word1 >> 31, word2 >> 31, d[10:10 + len(block)] == block

    # (packet from the server or None, then: (sequence, reliable bit, our ack bit, block follows))
    steps = [
        (None, (1, 1, 0, True)),
        (None, (2, 0, 0, False)),                  # nothing heard yet: no resend
        (server_datagram(1, 2, 0), (3, 1, 0, True)),   # seq 2 seen without the block: resend
        (server_datagram(2, 3, 1), (4, 0, 0, False)),  # the bit comes back: confirmed
        (server_datagram(3, 4, 1, reliable=True, payload=b"\x01"), (5, 0, 1, False)),
        (server_datagram(4, 5, 1, reliable=True, payload=b"\x01"), (6, 0, 0, False)),
    ]
    for i, (packet, expected) in enumerate(steps):
        if packet is not None:
            assert chan.process(packet) is not None, i
        assert sent() == expected, i


def test_rate_spaces_packets_by_their_bytes():
    now = [10.0]
    chan = oc.Netchan(qport=1, rate=100.0, clock=lambda: now[0])
    assert chan.can_packet()
    chan.transmit()                           # 16 bytes + 28 for the headers: 0.44 s at 100 bytes/s
    assert chan.cleartime == pytest.approx(10.44)
    now[0] = 10.43
    assert not chan.can_packet()
    chan.transmit(b"\x01" * 56)              # sent anyway: the wait adds up from cleartime
    assert chan.cleartime == pytest.approx(10.44 + 94 / 100.0)
    now[0] = 20.0
    chan.rate = 0                             # 0 becomes the default rate
    chan.transmit()
    assert (chan.rate, chan.cleartime) == (9999.0, pytest.approx(20.0 + 44 / 9999.0))


def test_old_duplicate_and_dropped_packets():
    chan = oc.Netchan(qport=1)
    assert chan.process(server_datagram(2, 0)) is not None
    assert chan.process(server_datagram(2, 0)) is None       # duplicate
    assert chan.process(server_datagram(1, 0)) is None       # out of order
    assert chan.drop_count == 1                              # 1 was missing before 2
    assert chan.process(server_datagram(5, 0)) is not None
    assert (chan.incoming_sequence, chan.drop_count) == (5, 3)
    assert chan.process(b"\x01\x00") is None                 # too short for a header


def test_fragments_of_both_streams_are_cut_out_of_the_packet():
    # reliable block: svc_print (40 bits), a normal fragment (16 bits), a file
    # fragment; then the unreliable svc_stufftext. Stream 1 starts where
    # stream 0 ends; both ids say "fragment 1 of 1".
    printed = b"\x08\x02hi\x00"
    normal = b"\x18\x01"                      # svc_setpause, paused bit 1
    filefrag = b"maps/a.txt\x00DATA"
    stuffed = b"\x09echo\n\x00"
    frags = [((1 << 16) | 1, 40, 16), ((1 << 16) | 1, 56, len(filefrag) * 8)]
    chan = oc.Netchan(qport=1)
    msg = chan.process(server_datagram(1, 0, reliable=True, frags=frags,
                                       payload=printed + normal + filefrag + stuffed))
    got = oc.parse_server_messages(msg)
    assert [(m.name, m.get("text")) for m in got] == [("svc_print", "hi"), ("svc_stufftext", "echo\n")]
    assert len(chan.normal_messages) == 1
    assert [(m.name, m["paused"]) for m in oc.parse_server_messages(oc.BitReader(chan.normal_messages[0]))] \
        == [("svc_setpause", 1)]
    assert chan.files == {"maps/a.txt": b"DATA"}


def test_compressed_channels_code_everything_after_the_header():
    chan = oc.Netchan(qport=0x1234)
    chan.compress = True
    chan.message.write_byte(oc.CLC_STRINGCMD)
    chan.message.write_string("new")
    sent = chan.transmit()
    assert sent[:10] == b"\x01\0\0\x80" + b"\0\0\0\0" + b"\x34\x12"
    assert oc.huff_decompress(sent[10:]) == b"\x03new\x00\x01"
    # a server packet with both fragment headers: 8 + 13 + 13 bytes stay plain
    plain = server_datagram(1, 1, 1, reliable=True,
                            frags=[((1 << 16) | 1, 0, 16), ((1 << 16) | 1, 16, 8 * 6)],
                            payload=b"\x18\x01" + b"a.txt\x00" + b"\x09hi\x00")
    got = chan.process(plain[:34] + oc.huff_compress(plain[34:]))
    assert [m["text"] for m in oc.parse_server_messages(got)] == ["hi"]
    assert chan.files == {"a.txt": b""} and len(chan.normal_messages) == 1


def test_fragment_sets_complete_in_index_order():
    # three fragments of one normal set arrive 3, 1, 1 (resent), 2; each
    # packet holds only its fragment
    pieces = {1: b"\x09ab", 2: b"cd", 3: b"\x00"}
    chan = oc.Netchan(qport=1)
    seq = 0
    for index in (3, 1, 1, 2):
        seq += 1
        ident = (index << 16) | 3
        data = pieces[index]
        chan.process(server_datagram(seq, 0, reliable=True,
                                     frags=[(ident, 0, len(data) * 8), None], payload=data))
        assert len(chan.normal_messages) == (1 if index == 2 else 0), index
    assert [m["text"] for m in oc.parse_server_messages(oc.BitReader(chan.normal_messages[0]))] == ["abcd"]
    # fragments come one per reliable block, so the early third one is noted as a stall
    assert chan.fragment_errors == ["stream 0 holds fragment 3 at position 1"] + \
        ["stream 0 holds fragment 3 at position 2"] * 2


def test_a_fragment_outside_the_packet_is_an_error():
    chan = oc.Netchan(qport=1)
    with pytest.raises(oc.ProtocolError, match="outside the packet"):
        chan.process(server_datagram(1, 0, reliable=True, frags=[((1 << 16) | 1, 0, 4000), None],
                                     payload=b"\x01\x01"))


def split_part(length, part_size, ident, count, index, data):
    return b"\xfe\xff\xff\xff" + struct.pack("<iiIBB", length, part_size, ident, count, index) + data


def test_split_messages_are_put_together():
    # 3000 bytes with maxpacket 1000: part size 982, 4 parts, the last 54 bytes
    message = bytes(i % 251 for i in range(3000))
    parts = [split_part(3000, 982, 5, 4, i, message[i * 982:(i + 1) * 982]) for i in range(4)]
    assert len(parts[3]) == 18 + 54
    assert oc.split_datagrams(message, 1000, 5) == parts
    split = oc.SplitAssembler()
    results = [split.add(parts[i]) for i in (2, 0, 2, 3, 1)]
    assert results[:4] == [None] * 4 and results[4] == message
    assert split.problems == ["duplicate part 2 of message 5"]


def test_compressed_split_messages_are_expanded():
    message = bytes(i % 7 for i in range(5000))
    parts = oc.split_datagrams(message, 200, 3, compress=True)
    coded = oc.huff_compress(message)
    assert len(parts) == (len(coded) - 1) // 182 + 1
    assert struct.unpack_from("<i", parts[0], 4)[0] == len(coded)
    split = oc.SplitAssembler()
    results = [split.add(p, decompress=True) for p in reversed(parts)]
    assert results[-1] == message and results[:-1] == [None] * (len(parts) - 1)


def test_split_parts_that_cannot_belong():
    split = oc.SplitAssembler()
    assert split.add(split_part(3000, 982, 1, 4, 0, b"x" * 982)) is None
    # id 9 takes the slot of id 1 (9 % 8), whose message is then lost
    assert split.add(split_part(10, 982, 9, 1, 0, b"y" * 10)) == b"y" * 10
    assert split.lost == [1]
    assert split.add(split_part(80000, 982, 2, 200, 100, b"z" * 982)) is None
    assert split.add(split_part(90000, 982, 3, 2, 0, b"z" * 982)) is None
    assert split.add(b"\xfe\xff\xff\xff" + b"\0" * 14) is None       # header only
    assert len(split.problems) == 2 and "outside" in split.problems[0] and "90000" in split.problems[1]


# ---------------------------------------------------------------- server messages

def test_sign_on_messages_are_split_by_number():
    w = oc.BitWriter()
    w.write_byte(11)                         # svc_serverdata
    for v in (48, 3, -1):
        w.write_long(v)
    w.write_byte(0)
    w.write_byte(4)
    w.write_word(900)
    w.write_string("box")
    w.write_string("Box")
    w.write_bit(0)
    w.write_string("vudud")
    w.write_long(0)
    w.write_byte(1)                          # svc_nop: skipped
    w.write_byte(31)                         # svc_modelindex: 11-bit index leaves the rest unaligned
    w.write_ubits(1, 11)
    w.write_string("maps/box.bsp")
    w.write_byte(34)                         # svc_eventindex: 10 bits
    w.write_ubits(1023, 10)
    w.write_string("events/a.sc")
    w.write_byte(12)                         # svc_lightstyle
    w.write_byte(0)
    w.write_string("m")
    w.write_float(0.5)
    w.write_byte(39)                         # svc_usermessage: 64 of variable size
    w.write_byte(64)
    w.write_byte(255)
    w.write_string("Hud")
    w.write_byte(43)                         # svc_resourcelist: count is entries + 1
    w.write_word(3)
    for kind, name in ((6, "NULL"), (2, "models/a.mdl")):
        w.write_word(kind)
        w.write_string(name)
    w.write_byte(64)                         # the user message: length byte, data
    w.write_byte(2)
    w.write_bytes(b"\x07\x08")
    w.write_byte(13)                         # svc_updateuserinfo, 5-bit slot, bit 0
    w.write_ubits(3, 5)
    w.write_bit(0)
    w.write_byte(9)
    w.write_string("cmd soundlist 3 0\n")
    state = oc.ServerState()
    got = oc.parse_server_messages(oc.BitReader(w.data()), state)
    assert [(m.name, m.fields) for m in got] == [
        ("svc_serverdata", {"protocol": 48, "spawncount": 3, "checksum": 0xFFFFFFFF, "slot": 0,
                            "maxclients": 4, "maxentities": 900, "map": "box", "title": "Box",
                            "background": 0, "gamedir": "vudud", "features": 0}),
        ("svc_modelindex", {"index": 1, "name": "maps/box.bsp"}),
        ("svc_eventindex", {"index": 1023, "name": "events/a.sc"}),
        ("svc_lightstyle", {"style": 0, "pattern": "m", "time": 0.5}),
        ("svc_usermessage", {"number": 64, "size": 255, "name": "Hud"}),
        ("svc_resourcelist", {"count": 3, "resources": [(6, "NULL"), (2, "models/a.mdl")]}),
        ("user message 64", {"user": "Hud", "data": b"\x07\x08"}),
        ("svc_updateuserinfo", {"slot": 3, "userinfo": None}),
        ("svc_stufftext", {"text": "cmd soundlist 3 0\n"}),
    ]


@pytest.mark.parametrize("number, named", [(63, "63 (svc_unused63)"), (65, "65 (unregistered)"),
                                           (0, "0 (svc_bad)"), (46, "46 (svc_unused46)")])
def test_an_unknown_message_number_stops_the_parse(number, named):
    data = b"\x08\x02ok\x00" + bytes([number]) + b"\x09x\x00"
    with pytest.raises(oc.ProtocolError) as e:
        oc.parse_server_messages(oc.BitReader(data))
    assert "number %s" % named in str(e.value)
    assert [m.name for m in e.value.messages] == ["svc_print"]


def test_a_message_cut_short_is_an_error():
    with pytest.raises(oc.ProtocolError, match="svc_setview ran past the end"):
        oc.parse_server_messages(oc.BitReader(b"\x05\x01", nbits=12))


def deltatable_bytes(table, field, flags, bits, mul=None, post=None):
    """svc_deltatable from its layout: 8 number, 4 table, 8 field, 10 flags,
    5 bits - 1, then a bit and a float for each multiplier not 1.0"""
    value, at = 14, 8
    for v, n in ((table, 4), (field, 8), (flags, 10), (bits - 1, 5)):
        value |= v << at
        at += n
    for m in (mul, post):
        if m is None:
            at += 1
        else:
            value |= 1 << at
            value |= struct.unpack("<I", struct.pack("<f", m))[0] << (at + 1)
            at += 33
    return value, at


def test_delta_tables_announced_by_the_server_read_movevars_and_baselines():
    # movevars "gravity" (field 0): signed float, 16 bits, multiplier 8;
    # "skyName" (16): a string
    gravity, gravity_bits = deltatable_bytes(1, 0, 0x104, 16, mul=8.0)
    assert gravity_bits == 69
    sky, sky_bits = deltatable_bytes(1, 16, 0x080, 1)
    # entity "modelindex" (7): integer, 10 bits; "origin[0]" (1): signed
    # float, 16 bits, multiplier 8, post-multiplier 0.5
    model, model_bits = deltatable_bytes(5, 7, 0x008, 10)
    origin, origin_bits = deltatable_bytes(5, 1, 0x104, 16, mul=8.0, post=0.5)
    value, at = 0, 0
    for v, n in ((gravity, gravity_bits), (sky, sky_bits), (model, model_bits), (origin, origin_bits)):
        value |= v << at
        at += n
    # svc_deltamovevars: gravity changed (800 * 8 = 6400, sign 0), skyName changed
    w = oc.BitWriter()
    w.write_bits(value.to_bytes((at + 7) // 8, "little"), at)
    w.write_byte(44)
    w.write_bit(1)
    w.write_ubits(6400, 15)
    w.write_bit(0)
    w.write_bit(1)
    w.write_string("desert")
    # svc_spawnbaseline of entity 5: code 0, type changed to 1, modelindex 3,
    # origin[0] -2 * 8 = -16 (15 low bits of -16, sign 1)
    w.write_byte(22)
    w.write_word(5)
    w.write_ubits(0, 2)
    w.write_bit(1)
    w.write_ubits(1, 2)
    w.write_bit(1)
    w.write_ubits(3, 10)
    w.write_bit(1)
    w.write_ubits(-16 & 0x7FFF, 15)
    w.write_bit(1)
    state = oc.ServerState()
    got = oc.parse_server_messages(oc.BitReader(w.data()), state)
    assert [m.name for m in got] == ["svc_deltatable"] * 4 + ["svc_deltamovevars", "svc_spawnbaseline"]
    assert got[0].fields == {"table": 1, "field": 0, "flags": 0x104, "bits": 16, "multiplier": 8.0,
                             "post_multiplier": 1.0}
    assert (state.movevars["gravity"], state.movevars["skyName"], state.movevars["stepsize"]) == \
        (800.0, "desert", 0.0)
    base = state.baselines[5]
    assert (base["entityType"], base["modelindex"], base["origin[0]"], base["angles[0]"]) == (1, 3, -1.0, 0.0)


def test_a_deltatable_entry_outside_its_table_is_an_error():
    value, at = deltatable_bytes(1, 31, 0x104, 16)    # movevars_t has fields 0..30
    with pytest.raises(oc.ProtocolError, match="field 31 of table movevars_t"):
        oc.parse_server_messages(oc.BitReader(value.to_bytes((at + 7) // 8, "little"), at))


def usercmd_tables():
    """usercmd_t as a server might announce it: msec (field 1) an 8-bit
    byte, forwardmove (5) a signed float of 12 bits, buttons (9) 16 bits"""
    tables = oc.DeltaTables()
    tables.add(2, 1, 0x001, 8)
    tables.add(2, 5, 0x104, 12)
    tables.add(2, 9, 0x002, 16)
    return tables


def test_movement_message_layout():
    # clc_move, check byte 0, loss 5, 1 backup, 1 new; then the commands:
    #   first against zero: msec 1 + 10 (8 bits), forwardmove 1 + 400 (11 bits, sign 0),
    #   buttons 0                                                 -> bits 0..22
    #   second against the first: msec 0, forwardmove 1 + the low 11 bits of
    #   -400 (1648) and sign 1, buttons 1 + 1 (16 bits)           -> bits 23..53
    cmds = (1 | 10 << 1 | 1 << 9 | 400 << 10
            | 1 << 24 | 1648 << 25 | 1 << 36 | 1 << 37 | 1 << 38)
    tables = usercmd_tables()
    commands = [{"msec": 10, "forwardmove": 400.0}, {"forwardmove": -400.0, "buttons": 1}]
    move = oc.move_message(tables, commands, backup=1, loss=5)
    assert move.data() == b"\x02\x00\x05\x01\x01" + cmds.to_bytes(7, "little")
    r = oc.BitReader(move.data())
    r.cur = 40
    first = tables.read(r, "usercmd_t")
    second = tables.read(r, "usercmd_t", first)
    assert [(c["msec"], c["forwardmove"], c["buttons"]) for c in (first, second)] == \
        [(10, 400.0, 0), (10, -400.0, 1)]
    with pytest.raises(ValueError):
        oc.move_message(tables, [{}] * 29)
    with pytest.raises(oc.ProtocolError, match="before the server sent its table"):
        oc.move_message(oc.DeltaTables(), [{"msec": 1}])


def snapshot_state():
    state = oc.ServerState()
    state.tables.add(5, 1, 0x104, 16, 8.0)      # entity origin[0]: signed float, 1/8 units
    state.tables.add(5, 7, 0x008, 10)           # entity modelindex
    state.tables.add(0, 1, 0x008, 11)           # event entindex
    state.tables.add(3, 16, 0x104, 10)          # clientdata health
    state.serverdata = {"maxclients": 1}
    state.baselines[2] = dict(state.tables.zero("entity_state_t"), entityType=1, modelindex=5)
    return state


def test_snapshots_and_their_deltas():
    state = snapshot_state()
    first = messages(
        ("byte", 7), ("float", 1.5),                                   # svc_time
        ("byte", 15), ("bit", 0), ("bit", 1), ("sbits", 100, 10), ("bit", 0),   # svc_clientdata
        ("byte", 40), ("word", 2),                                     # svc_packetentities
        ("word", 2), ("ubits", 0, 2), ("bit", 0), ("bit", 1), ("sbits", 64, 16), ("bit", 0),
        ("word", 3), ("ubits", 0, 2), ("bit", 1), ("ubits", 1, 2), ("bit", 0), ("bit", 1), ("ubits", 7, 10),
        ("word", 0),
        ("byte", 27), ("ubits", 1, 5), ("ubits", 4, 10), ("bit", 1), ("ubits", 0, 12),   # svc_event
        ("bit", 1), ("bit", 1), ("ubits", 2, 11), ("bit", 1), ("word", 50))
    state.sequence = 10
    got = oc.parse_server_messages(oc.BitReader(first.data()), state)
    assert [m.name for m in got] == ["svc_time", "svc_clientdata", "svc_packetentities", "svc_event"]
    assert got[1]["clientdata"]["health"] == 100.0 and got[1]["weapons"] == {}
    view = {n: (e["entityType"], e["modelindex"], e["origin[0]"]) for n, e in got[2]["entities"].items()}
    assert view == {2: (1, 5, 8.0), 3: (1, 7, 0.0)}
    (event,) = got[3]["events"]
    assert (event["index"], event["packet_index"], event["args"]["entindex"], event["fire_time"]) == \
        (4, 0, 2, 0.5)

    # against frame 10: entity 2 leaves, entity 3 moves, health unchanged
    second = messages(
        ("byte", 41), ("word", 1), ("byte", 10),
        ("word", 2), ("ubits", 1, 2),
        ("word", 3), ("ubits", 0, 2), ("bit", 0), ("bit", 1), ("sbits", -16, 16), ("bit", 0),
        ("word", 0),
        ("byte", 15), ("bit", 1), ("byte", 10), ("bit", 0), ("bit", 0))
    state.sequence = 11
    got = oc.parse_server_messages(oc.BitReader(second.data()), state)
    view = {n: (e["modelindex"], e["origin[0]"]) for n, e in got[0]["entities"].items()}
    assert view == {3: (7, -2.0)} and state.last_frame == 11
    assert got[1]["clientdata"]["health"] == 100.0

    for number in (41, 15):
        stale = messages(("byte", number), *([("word", 0)] if number == 41 else [("bit", 1)]), ("byte", 99))
        with pytest.raises(oc.ProtocolError, match="frame 99"):
            oc.parse_server_messages(oc.BitReader(stale.data()), state)


def test_sounds_statics_and_decals():
    state = snapshot_state()
    data = messages(
        ("byte", 6), ("word", 0x005), ("ubits", 300, 16), ("byte", 1), ("byte", 255), ("word", 5),
        ("vec3coord", [1, 2, 3]),
        ("byte", 20), ("short", 3), ("byte", 0), ("byte", 1), ("word", 0), ("byte", 2),
        ("coord", 16), ("bitangle", 90, 16), ("coord", 0), ("bitangle", 0, 16), ("coord", -8),
        ("bitangle", 0, 16), ("byte", 0),
        ("byte", 36), ("vec3coord", [0, 0, 64]), ("word", 7), ("short", 0), ("byte", 0), ("word", 4096),
        ("byte", 21), ("ubits", 9, 10), ("bit", 0), ("bit", 1), ("ubits", 1, 11))
    got = oc.parse_server_messages(oc.BitReader(data.data()), state)
    assert [(m.name, m.fields) for m in got] == [
        ("svc_sound", {"flags": 5, "sound": 300, "channel": 1, "volume": 1.0, "entity": 5,
                       "origin": [1.0, 2.0, 3.0]}),
        ("svc_spawnstatic", {"modelindex": 3, "sequence": 0, "frame": 1, "colormap": 0, "skin": 2,
                             "origin": [16.0, 0.0, -8.0], "angles": [90.0, 0.0, 0.0], "rendermode": 0}),
        ("svc_bspdecal", {"origin": [0.0, 0.0, 64.0], "decal": 7, "entity": 0, "flags": 0, "scale": 1.0}),
        ("svc_event_reliable", {"index": 9, "delay": 0.0,
                                "args": dict(state.tables.zero("event_t"), entindex=1)}),
    ]


# ---------------------------------------------------------------- connectionless replies

TSOURCE = (OOB + b"I" + bytes([48]) + b"My Server\0box\0vudud\0Vudud\0"
           + struct.pack("<HBBBBBBB", 0, 1, 4, 0, ord("d"), ord("w"), 1, 0))

REPLY_ROWS = [
    (OOB + b"ack", "ack", {}),
    (OOB + b"challenge 123456", "challenge", {"challenge": 123456}),
    (OOB + b"challenge -5", "challenge", {"challenge": -5}),
    (OOB + b"client_connect 2\n", "client_connect", {"extensions": 2}),
    (OOB + b"disconnect\n", "disconnect", {}),
    (OOB + b"info\n\\host\\A b\\map\\box\\numcl\\0", "info", {"host": "A b", "map": "box", "numcl": "0"}),
    (OOB + b"info\nMy Server^7: wrong version\n", "info", {"wrong_version": "My Server"}),
    (OOB + b"netinfo 7 1\n", "netinfo", {"context": 7, "type": 1, "payload": ""}),
    (OOB + b"netinfo 7 4 \\hostname\\x\\max\\4\n", "netinfo",
     {"context": 7, "type": 4, "payload": "\\hostname\\x\\max\\4", "info": {"hostname": "x", "max": "4"}}),
    (OOB + b"netinfo 1 3 0\\bob\\2\\1.500000\\1\\al%\\0\\0.250000\\\n", "netinfo",
     {"context": 1, "type": 3, "payload": "0\\bob\\2\\1.500000\\1\\al%\\0\\0.250000\\",
      "players": [{"index": 0, "name": "bob", "frags": 2, "time": 1.5},
                  {"index": 1, "name": "al%", "frags": 0, "time": 0.25}]}),
    (OOB + b"print\nBad rcon_password.\n", "print", {"text": "Bad rcon_password.\n"}),
    (OOB + b"errormsg\nYou are banned!\n", "errormsg", {"text": "You are banned!\n"}),
    (OOB + b"j", "j", {}),
    (b"0\n\\protocol\\48\\challenge\\4294967295\\nat\\0", "master",
     {"protocol": "48", "challenge": "4294967295", "nat": "0"}),
    (TSOURCE, "tsource", {"protocol": 48, "hostname": "My Server", "map": "box", "gamedir": "vudud",
                          "description": "Vudud", "appid": 0, "players": 1, "maxplayers": 4,
                          "bots": 0, "server_type": "d", "os": "w", "password": 1, "secure": 0}),
]


@pytest.mark.parametrize("raw, kind, fields", REPLY_ROWS)
def test_connectionless_replies_are_parsed(raw, kind, fields):
    reply = oc.parse_connectionless(raw)
    assert (reply.kind, reply.fields, reply.raw) == (kind, fields, raw)


def test_status_text_is_parsed():
    body = '\\hostname\\x\\maxplayers\\4\n3 20 "bob"\n-1 0 "a \\"b"\n'
    assert oc.parse_status(body) == {
        "serverinfo": {"hostname": "x", "maxplayers": "4"},
        "players": [{"frags": 3, "ping": 20, "name": "bob"}, {"frags": -1, "ping": 0, "name": 'a \\"b'}]}


@pytest.mark.parametrize("raw", [OOB + b"I0", TSOURCE[:-1], TSOURCE + b"\0", b"junk",
                                 OOB + b"I" + b"\x30" + b"no end", OOB + b"challenge x",
                                 OOB + b"client_connect\n", OOB + b"netinfo 7\n",
                                 OOB + b"netinfo 1 3 0\\bob\\x\\1.0\\\n"])
def test_broken_replies_are_errors(raw):
    with pytest.raises(oc.ProtocolError):
        oc.parse_connectionless(raw)


@pytest.mark.parametrize("text, reason", [
    ("Server not running any map!\n", "no_map"),
    ("Server uses protocol version 48.\n", "protocol"),
    ("No or bad challenge for address.\n", "challenge"),
    ("Invalid server password.\n", "password"),
    ("LAN servers are restricted to local clients (class C)\n", "lan"),
    ("This server does not allow\nconnect without input devices list.\nPlease update your engine.\n",
     "no_devices"),
    ("This server does not allow touch\nDisable it (touch_enable 0)\nto play on this server\n", "touch"),
    ("This server does not allow mouse\nDisable it(m_ignore 1)\nto play on this server\n", "mouse"),
    ("This server does not allow joystick\nDisable it(joy_enable 0)\nto play on this server\n", "joystick"),
    ("This server does not allow VR\n", "vr"),
    ("Your ID is bad!\n", "bad_id"),
    ("You are banned!\n", "banned"),
    ("This server does not allow\nconnect without ID.\n", "no_id"),
    ("This server dosent allow SPTV proxies.\n", "sptv"),
    ("Server is full.\n", "full"),
    ("Connection refused.\n", "game"),
    ("No bots\nConnection refused.\n", "game"),
    ("Server uses protocol version x.\n", None),
    ("Server is full.", None),
])
def test_refusal_texts_are_recognised(text, reason):
    assert oc.refusal_reason(text) == reason


@pytest.mark.parametrize("hex_id, valid", [
    ("0123456789abcdef0123456789ABCDEF", True),
    ("0123456789abcdef0123456789abcde", False),      # 31 digits
    ("0123456789abcdef0123456789abcdef0", False),    # 33 digits
    ("a" * 32, False),
    ("0121" * 8, False),                             # no neighbours apart by more than 1
    ("0123456789abcdef0123456789abcdeg", False),
    ("", False),
])
def test_client_ids(hex_id, valid):
    assert oc.id_is_valid(hex_id) == valid


def test_connect_request_words():
    client = oc.Client(1)
    try:
        client.qport = 4321
        text = client.connect_request(77, client.userinfo_text("bob", {"rate": None, "x": "1"}), 2,
                                      client.useragent_text())
        assert text == ('connect 48 4321 77 "\\name\\bob\\model\\player\\cl_updaterate\\20\\x\\1" 2 '
                        '"\\d\\1\\i\\%s"\n' % client.client_id)
        assert oc.id_is_valid(client.client_id)
        assert client.connect_request(1, "\\name\\a", 0).count(" ") == 5   # six words without an agent
        with pytest.raises(ValueError):
            oc.quote_word('a"b')
    finally:
        client.close()


@pytest.mark.parametrize("address", ["127.0.0.2:27015", "localhost:27015", "10.0.0.1", "127.0.0.1:0"])
def test_only_loopback_addresses_are_accepted(address):
    with pytest.raises(ValueError):
        oc.parse_address(address)


# ---------------------------------------------------------------- a scripted peer

def messages(*steps):
    w = oc.BitWriter()
    for name, *args in steps:
        getattr(w, "write_" + name)(*args)
    return w


def stuff(text):
    return [("byte", 9), ("string", text)]


def deltatable(table, field, flags, bits):
    return [("byte", 14), ("ubits", table, 4), ("ubits", field, 8), ("ubits", flags, 10),
            ("ubits", bits - 1, 5), ("bit", 0), ("bit", 0)]


SERVERDATA = [("byte", 11), ("long", 48), ("long", 1), ("long", 0), ("byte", 0), ("byte", 2),
              ("word", 900), ("string", "box"), ("string", "Box"), ("bit", 0), ("string", "vudud"),
              ("long", 0)]

# what the scripted peer answers to each sign-on command
SIGNON_SCRIPT = {
    "new": SERVERDATA + deltatable(2, 1, 0x001, 8) + deltatable(2, 5, 0x104, 12)
    + deltatable(2, 9, 0x002, 16) + stuff("cmd getresourcelist\n"),
    "getresourcelist": [("byte", 43), ("word", 1)],
    "continueloading": stuff("cmd modellist 1 0\n"),
    "modellist 1 0": [("byte", 31), ("ubits", 1, 11), ("string", "maps/box.bsp")]
    + stuff("cmd baselines 1 0\n"),
    "baselines 1 0": stuff("precache 1 0\n"),
    "begin 1": [("byte", 8), ("byte", 2), ("string", "welcome\n")],
}


def check_byte(data, sequence):
    return (sum(data) + sequence) & 0xFF


class ScriptedPeer:
    """A stand-in server on 127.0.0.1 that answers the handshake as `mode`
    says, then runs the far end of the channel with the client's own channel
    code: it answers every packet, queues SIGNON_SCRIPT replies, and loses
    the first datagram carrying a reliable block in each direction."""

    def __init__(self, mode="accept"):
        self.mode = mode
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.chan = None
        self.connect_words = None
        self.commands = []
        self.moves = []
        self.lost = {"to_peer": False, "to_client": False}
        self.tables = usercmd_tables()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def close(self):
        self.stopped.set()
        self.thread.join(5)
        self.sock.close()

    def run(self):
        while not self.stopped.is_set():
            ready, _, _ = select.select([self.sock], [], [], 0.02)
            if ready:
                data, sender = self.sock.recvfrom(70000)
                self.take(data, sender)

    def oob(self, text, to):
        self.sock.sendto(OOB + text.encode(), to)

    def take(self, data, sender):
        if data.startswith(OOB):
            words = re.findall(r'"([^"]*)"|(\S+)', data[4:].decode("latin-1"))
            words = [a or b for a, b in words]
            if words[0] == "getchallenge":
                self.oob("challenge 99", sender)
            elif words[0] == "connect":
                self.connect_words = words
                if self.mode == "accept":
                    granted = int(words[5]) & oc.EXT_COMPRESS
                    self.chan = oc.Netchan(0, server_side=True)
                    self.chan.compress = bool(granted)
                    self.oob("client_connect %d\n" % granted, sender)
                    return
                if self.mode == "full":
                    self.oob("errormsg\nServer is full.\n", sender)
                self.oob("disconnect\n", sender)
            return
        if self.chan is None:
            return
        if data[3] & 0x80 and not self.lost["to_peer"]:
            self.lost["to_peer"] = True
            return
        msg = self.chan.process(data)
        while msg is not None and msg.bits_left >= 8:
            number = msg.read_byte()
            if number == oc.CLC_STRINGCMD:
                text = msg.read_string()
                self.commands.append(text)
                if text in SIGNON_SCRIPT:
                    reply = messages(*SIGNON_SCRIPT[text])
                    self.chan.message.write_bits(reply.data(), reply.cur)
            elif number == oc.CLC_MOVE:
                start = msg.cur
                check, loss, backup, new = (msg.read_byte() for _ in range(4))
                cmds, base = [], None
                for _ in range(backup + new):
                    base = self.tables.read(msg, "usercmd_t", base)
                    cmds.append(base)
                covered = msg.data[start // 8 + 1:(msg.cur + 7) // 8]
                self.moves.append((check == check_byte(covered, self.chan.incoming_sequence),
                                   loss, backup, new, cmds))
                break
            elif number != oc.CLC_NOP:
                break
        reply = self.chan.transmit()
        if reply[3] & 0x80 and not self.lost["to_client"]:
            self.lost["to_client"] = True
            return
        self.sock.sendto(reply, sender)


@pytest.fixture
def peer():
    made = []

    def make(mode="accept"):
        made.append(ScriptedPeer(mode))
        return made[-1]
    yield make
    for p in made:
        p.close()


@pytest.mark.parametrize("mode, accepted, prefix, reason", [
    ("accept", True, None, None),
    ("full", False, "errormsg", "full"),
    ("silent", False, None, None),
])
def test_connect_answers(peer, mode, accepted, prefix, reason):
    server = peer(mode)
    with oc.Client(server.port) as client:
        result = client.connect("bob", userinfo={"cl_lw": "1"})
        assert (result.accepted, result.prefix, result.reason, result.disconnected) == \
            (accepted, prefix, reason, not accepted)
        assert result.challenge == 99
        words = server.connect_words
        assert (len(words), words[:4]) == (7, ["connect", "48", str(client.qport), "99"])
        assert oc.parse_info(words[4]) == {"name": "bob", "model": "player", "rate": "25000",
                                           "cl_updaterate": "20", "cl_lw": "1"}
        agent = oc.parse_info(words[6])
        assert words[5] == "0" and agent["d"] == "1" and oc.id_is_valid(agent["i"])


@pytest.mark.parametrize("extensions", [0, oc.EXT_COMPRESS])
def test_sign_on_moves_and_disconnect_over_a_lossy_channel(peer, extensions):
    server = peer()
    with oc.Client(server.port) as client:
        result = client.connect("bob", extensions=extensions)
        assert (result.accepted, result.extensions, client.chan.compress) == \
            (True, extensions, bool(extensions))
        sent = client.signon(timeout=5)
        assert sent == ["new", "getresourcelist", "continueloading", "modellist 1 0",
                        "baselines 1 0", "begin 1"]
        if not client.named("svc_print"):       # the answer to "begin" may still be on its way
            client.pump(5, until=lambda m: m.name == "svc_print")
        assert server.lost == {"to_peer": True, "to_client": True}  # both blocks came again
        assert server.commands == sent                              # each exactly once
        assert [m["text"] for m in client.named("svc_print")] == ["welcome\n"]
        assert client.named("svc_serverdata")[0]["map"] == "box" and not client.errors
        assert server.chan.peer_qport == client.qport
        # a query while connected: the channel packet answering ours comes first and is taken in
        before = server.chan.outgoing_sequence
        client.send_packet()
        assert client.query("getchallenge")["challenge"] == 99
        assert client.chan.incoming_sequence >= before
        client.send_move([{"msec": 8, "forwardmove": 200.0}, {"msec": 9, "buttons": 3}],
                         backup=1, loss=2, checksum=check_byte)
        client.disconnect()
        deadline = time.monotonic() + 5
        while len(server.commands) < len(sent) + 3 and time.monotonic() < deadline:
            time.sleep(0.02)
        assert server.commands[len(sent):] == ["disconnect"] * 3
        (checked, loss, backup, new, cmds), = server.moves
        assert (checked, loss, backup, new) == (True, 2, 1, 1)
        assert [(c["msec"], c["forwardmove"], c["buttons"]) for c in cmds] == [(8, 200.0, 0), (9, 200.0, 3)]


# ---------------------------------------------------------------- live: the remote console

PASSWORD = "secret"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


@pytest.fixture
def bare_server(root):
    port = free_port()
    with Server(root, ["+rcon_password", PASSWORD, "+port", str(port)], net=True) as srv:
        srv.wait_for(r"Server IP address: 127\.0\.0\.1:%d" % port)
        with oc.Client(port, timeout=5.0) as client:
            yield srv, client


@pytest.mark.parametrize("password, command, packets", [
    (PASSWORD, "echo hello", [OOB + b"print\nhello \n", OOB + b"print\n"]),
    (PASSWORD, "echo", [OOB + b"print\n\n", OOB + b"print\n"]),
    ("wrong", "echo hello", [OOB + b"print\n^1Error:^7 Bad rcon_password.\n", OOB + b"print\n"]),
    (PASSWORD.upper(), "echo hello", [OOB + b"print\n^1Error:^7 Bad rcon_password.\n", OOB + b"print\n"]),
])
def test_rcon_round_trip(bare_server, password, command, packets):
    srv, client = bare_server
    text, raw = client.rcon(password, command)
    assert raw == packets
    assert text == "".join(p[len(OOB) + 6:].decode() for p in packets)


def test_rcon_from_the_command_line(bare_server):
    srv, client = bare_server
    tool = SOURCE / "tests" / "tools" / "orvoclient.py"
    done = subprocess.run([sys.executable, str(tool), "rcon", "127.0.0.1:%d" % client.server[1],
                           PASSWORD, "echo", "from", "cli"], capture_output=True, text=True, timeout=20)
    assert (done.returncode, done.stdout) == (0, "from cli \n")


# ---------------------------------------------------------------- live: a level

def game_library():
    path = os.environ.get("ORVO_GAME_LIB")
    if not path:
        build = os.environ.get("ORVO_BUILD_DIR", str(SOURCE / "build"))
        path = os.path.join(build, "game", "game.so")
    if not os.path.isfile(path):
        pytest.fail("the sample game library is not built (%s)" % path)
    return path


@contextlib.contextmanager
def running_level(tmp_path, *extra):
    """a server on the sample game's "box" with four slots, and a client"""
    root = tmp_path / "root"
    shutil.copytree(SOURCE / "game" / "root", root)
    (root / "vudud" / "dlls").mkdir(exist_ok=True)
    shutil.copy(game_library(), root / "vudud" / "dlls" / "game.so")
    (root / "vudud" / "maps").mkdir(exist_ok=True)
    subprocess.run([sys.executable, str(SOURCE / "tests" / "tools" / "bspgen.py"), "box",
                    str(root / "vudud" / "maps" / "box.bsp")], check=True)
    (root / "vudud" / "models").mkdir(exist_ok=True)
    subprocess.run([sys.executable, str(SOURCE / "tests" / "tools" / "studiogen.py"), "player",
                    str(root / "vudud" / "models" / "player.mdl")], check=True)
    port = free_port()
    args = ["+rcon_password", PASSWORD, "+maxplayers", "4", "+hostname", "TestHost", "+port", str(port)]
    with Server(root, args + list(extra) + ["+map", "box"], net=True) as srv:
        with oc.Client(port, timeout=2.0) as client:
            deadline = time.monotonic() + 20
            while client.query("info", timeout=0.5) is None:
                if time.monotonic() > deadline:
                    pytest.fail("the level did not come up:\n%s" % srv.output())
            yield srv, client


def signed_on(port, name, userinfo=None):
    """a test client connected and signed on as name"""
    client = oc.Client(port, timeout=2.0)
    assert (client.connect(name, userinfo=userinfo) if userinfo else client.connect(name)).accepted
    sent = client.signon()
    assert sent[-1].startswith("begin "), sent
    return client


@pytest.fixture
def level(tmp_path):
    with running_level(tmp_path) as both:
        yield both


def test_queries_of_a_running_level(level):
    srv, client = level
    assert client.query("ping").kind == "ack"
    info = client.query("info")
    assert list(info.fields) == ["host", "map", "dm", "team", "coop", "numcl", "maxcl", "gamedir",
                                 "password", "dedicated"]
    assert (info["host"], info["map"], info["maxcl"], info["numcl"], info["dedicated"]) == \
        ("TestHost", "box", "4", "0", "1")
    assert client.query("info", 47).fields == {"wrong_version": "TestHost"}
    assert client.query("netinfo", 48, 7, 1).raw == OOB + b"netinfo 7 1\n"
    assert client.query("netinfo", 47, 7, 1, timeout=0.5) is None
    assert client.query("netinfo", 48, 2, 4)["info"]["map"] == "box"
    status = client.query("status")
    assert (status.kind, status["players"]) == ("status", [])
    tsource = client.query("tsource")
    # a dedicated server ("d") that names its system as Linux ("l")
    assert (tsource["protocol"], tsource["hostname"], tsource["map"], tsource["maxplayers"],
            tsource["server_type"], tsource["os"]) == (48, "TestHost", "box", 4, "d", "l")
    assert client.query("getchallenge").kind == "challenge"


@pytest.mark.parametrize("kwargs, prefix, reason", [
    ({"protocol": 47}, "errormsg", "protocol"),
    ({"challenge": 12345}, "errormsg", "challenge"),
    ({"useragent": {"d": None}}, "print", "no_devices"),
    ({"useragent": {"i": None}}, "errormsg", "no_id"),
    ({"useragent": {"i": "0" * 32}}, "errormsg", "bad_id"),
])
def test_connect_refusals(level, kwargs, prefix, reason):
    srv, client = level
    result = client.connect("bob", **kwargs)
    assert (result.accepted, result.prefix, result.reason, result.disconnected) == \
        (False, prefix, reason, True), result.replies


@pytest.mark.parametrize("allow, asked, granted", [
    ("0", 7, 0),
    ("1", 7, 3),      # compression of whole packets, not of split ones
    ("1", 6, 6),
    ("1", 1, 1),
    ("1", 0, 0),
])
def test_connect_opens_a_channel(tmp_path, allow, asked, granted):
    with running_level(tmp_path, "+sv_allow_compress", allow, "+sv_allow_split", allow) as (srv, client):
        result = client.connect("bob", extensions=asked)
        assert (result.accepted, result.extensions) == (True, granted)
        assert (client.chan.compress, client.split_compress) == (bool(granted & 1), bool(granted & 4))
        # a reliable command goes out (compressed when granted) until the server confirms it;
        # the server's packets (compressed when granted) read without an error
        client.send_command("new")
        deadline = time.monotonic() + 10
        while (client.chan.message.cur or client.chan.reliable_bits) and time.monotonic() < deadline:
            client.pump(0.2)
        assert (client.chan.reliable_bits, client.errors) == (0, [])
        assert client.chan.incoming_sequence > 0
        assert [p["name"] for p in client.query("status")["players"]] == ["bob"]
        client.disconnect()


def test_connect_and_sign_on(level):
    srv, client = level
    result = client.connect("bob")
    assert (result.accepted, result.extensions) == (True, 0)
    sent = client.signon()
    assert sent[0] == "new" and sent[-1].startswith("begin "), sent
    assert not client.errors, client.errors
    data = client.named("svc_serverdata")[0]
    assert (data["protocol"], data["map"], data["maxclients"]) == (48, "box", 4)
    assert client.state.movevars is not None and 0 in client.state.baselines
    assert client.query("status")["players"][0]["name"] == "bob"
    client.disconnect()


def test_movevars_read_before_any_table_is_announced():
    # a connected client gets the level's movement variables before the sign-on
    # describes any table: the 31 built-in entries read them. gravity changed
    # (800 * 8 = 6400, 15 low bits, sign 0), the other 30 entries not
    w = oc.BitWriter()
    w.write_bit(1)
    w.write_ubits(6400, 15)
    w.write_bit(0)
    for _ in range(30):
        w.write_bit(0)
    state = oc.ServerState()
    got = state.tables.read(oc.BitReader(w.data()), "movevars_t")
    assert got["gravity"] == 800.0 and got["stepsize"] == 0.0
    # the server's own description replaces the built-in one
    state.tables.add(1, 0, 0x104, 16, 8.0, 1.0)
    assert [e.name for e in state.tables.table("movevars_t")] == ["gravity"]
