#!/usr/bin/env python3
"""orvoclient.py - the test client of the server's black-box tests.

Written from the wire formats alone (it shares nothing with the engine's
sources or headers), so a mistake in the server's protocol shows up as a
failing test instead of being mirrored here. It talks to 127.0.0.1 only and
never resolves a host name.

What it holds, lowest first:
  BitWriter / BitReader  values of 1..32 bits packed least significant bit
                         first with no alignment; a read or write that does
                         not fit sets a sticky overflow flag, reads then give 0
  huff_compress / huff_decompress
                         the adaptive Huffman code of compressed packets
  Netchan                the client end of a sequenced channel: acks, the
                         reliable toggle and resend, the qport, fragments of
                         both streams, split packets, the byte rate and
                         compression when the server grants it
  DeltaTables            the delta tables as the server announces them, and
                         the reading (and, for movement commands, writing) of
                         records through them
  parse_server_messages  a packet split into server messages by number; a
                         number it does not know stops the parse with an error
  query helpers          the connectionless requests and their parsed replies
  Client                 query, connect, send_command, send_move, pump,
                         signon, disconnect

Texts travel as bytes and are given back decoded as latin-1, so every byte
survives the round trip.

Command line:
    orvoclient.py info 127.0.0.1:27015        (also ping, status, netinfo,
                                              tsource, master, getchallenge)
    orvoclient.py rcon 127.0.0.1:27015 PASS CMD...
    orvoclient.py connect 127.0.0.1:27015 NAME [--signon]
"""
import argparse
import math
import os
import secrets
import select
import socket
import struct
import sys
import time
import zlib

LOOPBACK = "127.0.0.1"
PROTOCOL_VERSION = 48
OOB_HEADER = b"\xff\xff\xff\xff"
SPLIT_HEADER = b"\xfe\xff\xff\xff"
MAX_MESSAGE = 80000      # largest datagram or reassembled message
MAX_STRING = 4095        # characters a string read keeps
FRAGMENT_STREAMS = 2     # 0 normal, 1 file
DEFAULT_RATE = 9999.0
UDP_OVERHEAD = 28        # IP and UDP headers, counted by the rate
MIN_PACKET = 16          # datagrams are padded with no-op bytes up to this

# extension bits of the connect request and its answer
EXT_COMPRESS = 1
EXT_SPLIT = 2
EXT_SPLIT_COMPRESS = 4

# client-to-server message numbers
CLC_NOP = 1
CLC_MOVE = 2
CLC_STRINGCMD = 3
CLC_DELTA = 4
CLC_RESOURCELIST = 5
CLC_USERINFO = 6

SVC_NAMES = [
    "svc_bad", "svc_nop", "svc_disconnect", "svc_changing", "svc_version", "svc_setview",
    "svc_sound", "svc_time", "svc_print", "svc_stufftext", "svc_setangle", "svc_serverdata",
    "svc_lightstyle", "svc_updateuserinfo", "svc_deltatable", "svc_clientdata",
    "svc_stopsound", "svc_updatepings", "svc_particle", "svc_restoresound", "svc_spawnstatic",
    "svc_event_reliable", "svc_spawnbaseline", "svc_temp_entity", "svc_setpause",
    "svc_signonnum", "svc_centerprint", "svc_event", "svc_soundindex", "svc_ambientsound",
    "svc_intermission", "svc_modelindex", "svc_cdtrack", "svc_serverinfo", "svc_eventindex",
    "svc_weaponanim", "svc_bspdecal", "svc_roomtype", "svc_addangle", "svc_usermessage",
    "svc_packetentities", "svc_deltapacketentities", "svc_chokecount", "svc_resourcelist",
    "svc_deltamovevars", "svc_customization", "svc_unused46", "svc_crosshairangle",
    "svc_soundfade", "svc_unused49", "svc_unused50", "svc_director", "svc_studiodecal",
    "svc_unused53", "svc_unused54", "svc_unused55", "svc_unused56", "svc_querycvarvalue",
    "svc_querycvarvalue2", "svc_unused59", "svc_unused60", "svc_unused61", "svc_unused62",
    "svc_unused63",
]
SVC = {name[4:]: number for number, name in enumerate(SVC_NAMES)}


class ProtocolError(Exception):
    """The peer sent something this client cannot read. `messages` holds what
    was parsed before the fault."""

    def __init__(self, text, messages=None):
        Exception.__init__(self, text)
        self.messages = list(messages or [])


def _f32(value):
    """value rounded to single precision, as the wire stores it"""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def _s32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def _text(data):
    return data.decode("latin-1") if isinstance(data, (bytes, bytearray)) else data


def _bytes(text):
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)


# ---------------------------------------------------------------- bit buffer

class BitWriter:
    """Writes fields at a bit cursor. max_bits None means no limit; with a
    limit a field that does not fit sets `overflow`, moves the cursor to the
    limit and writes nothing (a single bit leaves the cursor alone)."""

    def __init__(self, max_bits=None, big_world=False):
        self.buf = bytearray()
        self.cur = 0
        self.max_bits = max_bits
        self.overflow = False
        self.big_world = big_world  # coordinates in 1/2 units instead of 1/8

    def _fits(self, n):
        return self.max_bits is None or self.cur + n <= self.max_bits

    def _put(self, value, n):
        start, shift = self.cur >> 3, self.cur & 7
        count = (shift + n + 7) >> 3
        if len(self.buf) < start + count:
            self.buf.extend(bytes(start + count - len(self.buf)))
        old = int.from_bytes(self.buf[start:start + count], "little")
        mask = ((1 << n) - 1) << shift
        new = (old & ~mask) | ((value & ((1 << n) - 1)) << shift)
        self.buf[start:start + count] = new.to_bytes(count, "little")
        self.cur += n

    def write_ubits(self, value, n):
        if not 1 <= n <= 32:
            raise ValueError("a field is 1 to 32 bits, not %d" % n)
        if not self._fits(n):
            self.overflow = True
            self.cur = self.max_bits
            return
        self._put(value, n)

    def write_bit(self, value):
        if not self._fits(1):
            self.overflow = True
            return
        if self.overflow:
            return
        self._put(1 if value else 0, 1)

    def write_sbits(self, value, n):
        """n - 1 low bits of the value, then a sign bit (1 for negative)"""
        if value < 0:
            self.write_ubits(value & 0x7FFFFFFF, n - 1)
            self.write_bit(1)
        else:
            self.write_ubits(value, n - 1)
            self.write_bit(0)

    def write_bitlong(self, value, n, signed):
        if signed:
            self.write_sbits(value, n)
        else:
            self.write_ubits(value, n)

    def write_char(self, value):
        self.write_sbits(value, 8)

    def write_byte(self, value):
        self.write_ubits(value, 8)

    def write_short(self, value):
        self.write_sbits(value, 16)

    def write_word(self, value):
        self.write_ubits(value, 16)

    def write_long(self, value):
        self.write_sbits(value, 32)

    def write_float(self, value):
        self.write_bytes(struct.pack("<f", value))

    def write_bitangle(self, angle, n):
        a = _f32(math.fmod(angle, 360.0))
        if a < 0:
            a = _f32(a + 360.0)
        self.write_ubits(int(a * (1 << n) / 360.0) & ((1 << n) - 1), n)

    def write_coord(self, value):
        self.write_short(int(value * (2 if self.big_world else 8)))

    def write_vec3coord(self, values):
        for v in values:
            self.write_coord(v)

    def write_bytes(self, data):
        for b in bytes(data):
            self.write_ubits(b, 8)
        return not self.overflow

    def write_bits(self, data, nbits):
        """the first nbits of data, byte after byte"""
        data = bytes(data)
        whole, rest = divmod(nbits, 8)
        for b in data[:whole]:
            self.write_ubits(b, 8)
        if rest:
            self.write_ubits(data[whole], rest)
        return not self.overflow

    def write_string(self, text):
        if text is not None:
            self.write_bytes(_bytes(text))
        self.write_byte(0)
        return not self.overflow

    def seek(self, bit):
        self.cur = bit

    @property
    def nbytes(self):
        return (self.cur + 7) >> 3

    def data(self):
        """the bytes up to the cursor, the last one padded with zero bits"""
        out = bytearray(self.buf[:self.nbytes])
        out.extend(bytes(self.nbytes - len(out)))  # bits skipped by a failed write are zero
        if out and self.cur & 7:
            out[-1] &= (1 << (self.cur & 7)) - 1
        return bytes(out)


class BitReader:
    """Reads fields at a bit cursor over bytes. An 8-bit read with fewer than
    8 bits left gives 0 and changes nothing, so the end of a message reads
    as zero bytes; any other read past the limit sets `overflow`, moves the
    cursor to the limit and gives 0."""

    def __init__(self, data, nbits=None, big_world=False):
        self.data = bytes(data)
        self.nbits = len(self.data) * 8 if nbits is None else nbits
        self.cur = 0
        self.overflow = False
        self.big_world = big_world

    @property
    def bits_left(self):
        return self.nbits - self.cur

    def read_ubits(self, n):
        if not 1 <= n <= 32:
            raise ValueError("a field is 1 to 32 bits, not %d" % n)
        if n == 8 and 0 <= self.bits_left < 8:
            return 0
        if self.cur + n > self.nbits:
            self.overflow = True
            self.cur = self.nbits
            return 0
        start, shift = self.cur >> 3, self.cur & 7
        count = (shift + n + 7) >> 3
        word = int.from_bytes(self.data[start:start + count], "little")
        self.cur += n
        return (word >> shift) & ((1 << n) - 1)

    def read_bit(self):
        if self.cur >= self.nbits:
            self.overflow = True
            return 0
        if self.overflow:
            return 0
        value = (self.data[self.cur >> 3] >> (self.cur & 7)) & 1
        self.cur += 1
        return value

    def read_sbits(self, n):
        r = self.read_ubits(n - 1) if n > 1 else 0
        if self.cur >= self.nbits:
            self.overflow = True
            return r
        return r - (1 << (n - 1)) if self.read_bit() else r

    def read_bitlong(self, n, signed):
        """as an unsigned 32-bit number, the signed form included"""
        return (self.read_sbits(n) if signed else self.read_ubits(n)) & 0xFFFFFFFF

    def read_char(self):
        return self.read_sbits(8)

    def read_byte(self):
        return self.read_ubits(8)

    def read_short(self):
        return self.read_sbits(16)

    def read_word(self):
        return self.read_ubits(16)

    def read_long(self):
        return self.read_sbits(32)

    def read_float(self):
        return struct.unpack("<f", self.read_bytes(4))[0]

    def read_bitangle(self, n):
        x = _f32(self.read_ubits(n) * _f32(360.0 / (1 << n)))
        return _f32(x - 360.0) if x > 180 else x

    def read_coord(self):
        return self.read_short() * (0.5 if self.big_world else 0.125)

    def read_vec3coord(self):
        return [self.read_coord() for _ in range(3)]

    def read_bytes(self, count):
        return bytes(self.read_ubits(8) for _ in range(count))

    def read_bits(self, nbits):
        """nbits as bytes, the last partial byte in its low bits"""
        whole, rest = divmod(nbits, 8)
        out = bytearray(self.read_ubits(8) for _ in range(whole))
        if rest:
            out.append(self.read_ubits(rest))
        return bytes(out)

    def read_string(self, line=False):
        """up to a zero byte (or a newline in line mode), at most 4095
        characters; every '%' arrives as '.'"""
        out = bytearray()
        while len(out) < MAX_STRING:
            c = self.read_ubits(8)
            if c == 0 or (line and c == 0x0A):
                break
            out.append(0x2E if c == 0x25 else c)
        return out.decode("latin-1")

    def excise(self, start, count):
        """cuts count bits out at start; the limit shrinks by count and the
        cursor goes to start"""
        value = int.from_bytes(self.data, "little") & ((1 << self.nbits) - 1)
        head = value & ((1 << start) - 1)
        tail = value >> (start + count)
        self.nbits -= count
        self.data = (head | (tail << start)).to_bytes((self.nbits + 7) // 8, "little")
        self.cur = start


# ---------------------------------------------------------------- info strings

def parse_info(text):
    """"\\k\\v\\k2\\v2" as a dict in key order; a key without a value maps to ''"""
    text = _text(text)
    if text.startswith("\\"):
        text = text[1:]
    if not text:
        return {}
    parts = text.split("\\")
    if len(parts) % 2:
        parts.append("")
    return dict(zip(parts[0::2], parts[1::2]))


def make_info(pairs):
    return "".join("\\%s\\%s" % (k, v) for k, v in pairs.items())


def quote_word(word):
    """one word of a console line; a word holding a double quote cannot be sent"""
    word = _text(word)
    if '"' in word:
        raise ValueError("a word may not hold a double quote: %r" % word)
    return '"%s"' % word


# ---------------------------------------------------------------- addresses

def parse_address(text, default_port=27015):
    """("127.0.0.1", port) from "127.0.0.1:port"; every other host is refused"""
    host, _, port = text.partition(":")
    if host != LOOPBACK:
        raise ValueError("this client talks to %s only, not to %r" % (LOOPBACK, host))
    port = int(port) if port else default_port
    if not 0 < port < 65536:
        raise ValueError("no UDP port %d" % port)
    return (LOOPBACK, port)


# ---------------------------------------------------------------- split packets

class SplitAssembler:
    """Puts split messages together: eight slots by id modulo 8, a set of
    part indexes seen per slot; a part outside the message is dropped."""

    SLOTS = 8

    def __init__(self):
        self.slots = [None] * self.SLOTS
        self.lost = []      # ids of messages given up with parts missing
        self.problems = []  # texts of refused parts

    def add(self, datagram, decompress=False):
        """the whole message once its last part arrived (expanded when the
        parts were compressed), else None"""
        if len(datagram) <= 18 or datagram[:4] != SPLIT_HEADER:
            return None
        length, part_size, ident = struct.unpack_from("<iiI", datagram, 4)
        count, index = datagram[16], datagram[17]
        part = datagram[18:]
        slot = self.slots[ident % self.SLOTS]
        if slot is None or slot["id"] != ident:
            if slot is not None and len(slot["seen"]) < slot["count"]:
                self.lost.append(slot["id"])
            slot = {"id": ident, "count": count, "seen": set(), "data": bytearray(MAX_MESSAGE)}
            self.slots[ident % self.SLOTS] = slot
        if index in slot["seen"]:
            self.problems.append("duplicate part %d of message %d" % (index, ident))
            return None
        if length < 0 or length > MAX_MESSAGE or part_size <= 0:
            self.problems.append("message %d has a length of %d" % (ident, length))
            return None
        offset = index * part_size
        if offset + len(part) > MAX_MESSAGE:
            self.problems.append("part %d of message %d lies outside the message" % (index, ident))
            return None
        slot["seen"].add(index)
        slot["data"][offset:offset + len(part)] = part
        if len(slot["seen"]) != slot["count"]:
            return None
        self.slots[ident % self.SLOTS] = None
        whole = bytes(slot["data"][:length])
        return huff_decompress(whole, limit=MAX_MESSAGE) if decompress else whole


def split_datagrams(message, maxpacket, ident, compress=False):
    """message cut into split parts as a sender does"""
    if compress:
        message = huff_compress(message)
    part_size = maxpacket - 18
    count = (len(message) - 1) // part_size + 1
    out = []
    for index in range(count):
        part = message[index * part_size:(index + 1) * part_size]
        out.append(SPLIT_HEADER + struct.pack("<iiIBB", len(message), part_size, ident,
                                              count & 0xFF, index & 0xFF) + part)
    return out


# ---------------------------------------------------------------- adaptive Huffman

class _HuffNode:
    __slots__ = ("left", "right", "parent", "next", "prev", "head", "weight", "symbol")

    def __init__(self, symbol, weight):
        self.left = self.right = self.parent = self.next = self.prev = None
        self.head = None   # the block's leader slot: a one-element list shared by the block
        self.weight = weight
        self.symbol = symbol


HUFF_ESCAPE = 256
HUFF_INTERNAL = 257


class _HuffTree:
    """One coding run's tree. Coder and decoder update it identically after
    every byte, so its exchanges (the quirk of two siblings included) decide
    every code that follows."""

    def __init__(self):
        escape = _HuffNode(HUFF_ESCAPE, 0)
        self.root = escape
        self.loc = [None] * 257
        self.loc[HUFF_ESCAPE] = escape

    def _swap(self, a, b):
        """exchanges two nodes in the tree; a left and b right child of one
        parent leaves the tree as it was"""
        if a.parent:
            if a.parent.left is a:
                a.parent.left = b
            else:
                a.parent.right = b
        else:
            self.root = b
        if b.parent:
            if b.parent.left is b:
                b.parent.left = a
            else:
                b.parent.right = a
        else:
            self.root = a
        a.parent, b.parent = b.parent, a.parent

    @staticmethod
    def _swap_list(a, b):
        a.next, b.next = b.next, a.next
        a.prev, b.prev = b.prev, a.prev
        if a.next is a:
            a.next = b
        if b.next is b:
            b.next = a
        if a.next:
            a.next.prev = a
        if b.next:
            b.next.prev = b
        if a.prev:
            a.prev.next = a
        if b.prev:
            b.prev.next = b

    def _increment(self, node):
        if node is None:
            return
        if node.next is not None and node.next.weight == node.weight:
            leader = node.head[0]
            if leader is not node.parent:
                self._swap(leader, node)
            self._swap_list(leader, node)
        if node.prev is not None and node.prev.weight == node.weight:
            node.head[0] = node.prev
        else:
            node.head[0] = None
        node.weight += 1
        if node.next is not None and node.next.weight == node.weight:
            node.head = node.next.head
        else:
            node.head = [node]
        if node.parent is not None:
            self._increment(node.parent)
            if node.prev is node.parent:
                self._swap_list(node, node.parent)
                if node.head[0] is node:
                    node.head[0] = node.parent

    def add(self, b):
        if self.loc[b] is not None:
            self._increment(self.loc[b])
            return
        escape = self.loc[HUFF_ESCAPE]
        leaf, inner = _HuffNode(b, 1), _HuffNode(HUFF_INTERNAL, 1)
        after = escape.next
        inner.next = after
        if after is not None:
            after.prev = inner
            inner.head = after.head if after.weight == 1 else [inner]
        else:
            inner.head = [inner]
        escape.next, inner.prev = inner, escape
        leaf.next, inner.prev = inner, leaf
        leaf.head = inner.head
        escape.next, leaf.prev = leaf, escape
        parent = escape.parent
        if parent is not None:
            if parent.left is escape:
                parent.left = inner
            else:
                parent.right = inner
        else:
            self.root = inner
        inner.right, inner.left, inner.parent = leaf, escape, parent
        escape.parent = leaf.parent = inner
        self.loc[b] = leaf
        self._increment(inner.parent)


def huff_compress(payload):
    """payload (1..79999 bytes) in the coded form: its length big-endian in
    16 bits, then each byte's path from the root, unseen bytes as the escape
    path and their 8 bits most significant first"""
    payload = bytes(payload)
    if not 0 < len(payload) < MAX_MESSAGE:
        raise ValueError("%d bytes cannot be compressed" % len(payload))
    out = bytearray(len(payload) * 3 + 8)
    pos = [16]

    def bit(v):
        if v:
            out[pos[0] >> 3] |= 1 << (pos[0] & 7)
        pos[0] += 1

    def path(node):
        if node.parent is not None:
            path(node.parent)
            bit(node.parent.right is node)

    tree = _HuffTree()
    for b in payload:
        node = tree.loc[b]
        if node is not None:
            path(node)
        else:
            path(tree.loc[HUFF_ESCAPE])
            for i in range(7, -1, -1):
                bit((b >> i) & 1)
        tree.add(b)
    out[0], out[1] = (len(payload) >> 8) & 0xFF, len(payload) & 0xFF
    return bytes(out[:(pos[0] >> 3) + 1])


def huff_decompress(coded, limit=None):
    """the payload of a coded form; data that ends too early or leads to a
    missing node gives zero bytes. limit caps the bytes decoded."""
    coded = bytes(coded)
    if len(coded) < 2:
        return b""
    n = (coded[0] << 8) | coded[1]
    if limit is not None:
        n = min(n, limit)
    out = bytearray(n)
    pos = [16]

    def bit():
        i = pos[0]
        pos[0] += 1
        return (coded[i >> 3] >> (i & 7)) & 1 if (i >> 3) < len(coded) else 0

    tree = _HuffTree()
    for k in range(n):
        node = tree.root
        while node is not None and node.symbol == HUFF_INTERNAL:
            node = node.right if bit() else node.left
        if node is None:
            b = 0
        elif node.symbol == HUFF_ESCAPE:
            b = 0
            for _ in range(8):
                b = (b << 1) | bit()
        else:
            b = node.symbol
        out[k] = b
        tree.add(b)
        if (pos[0] >> 3) > len(coded):
            break
    return bytes(out)


# ---------------------------------------------------------------- net channel

class Netchan:
    """The client end of a net channel. transmit() builds the next datagram,
    process() takes one in and gives back the reader positioned at its
    messages (fragments cut out), or None when the packet was refused.
    Complete fragment sets land in `normal_messages` (bytes) and `files`
    (name -> bytes). server_side gives the other end (no qport written, the
    peer's read and skipped), for a scripted peer in the tests."""

    def __init__(self, qport, rate=DEFAULT_RATE, clock=time.monotonic, server_side=False):
        self.qport = qport & 0xFFFF
        self.server_side = server_side
        self.compress = False  # everything after the header is Huffman-coded
        self.rate = rate
        self.clock = clock
        self.cleartime = 0.0
        self.outgoing_sequence = 1
        self.incoming_sequence = 0
        self.incoming_acknowledged = 0
        self.incoming_reliable_acknowledged = 0
        self.incoming_reliable_sequence = 0
        self.reliable_sequence = 0
        self.last_reliable_sequence = 0
        self.message = BitWriter()   # reliable data waiting for the next block
        self.reliable_buf = b""
        self.reliable_bits = 0       # 0: no block in flight
        self.drop_count = 0
        self.good_count = 0
        self.last_received = self.clock()
        self.incoming = [dict() for _ in range(FRAGMENT_STREAMS)]  # id -> (bytes, bits)
        self.normal_messages = []
        self.files = {}
        self.fragment_errors = []
        self.unreliable_start = None  # bit of the last datagram where its unreliable data began
        self.peer_qport = None        # what a client wrote, as the server side reads it

    def can_packet(self):
        return self.clock() > self.cleartime

    def transmit(self, unreliable=b"", unreliable_bits=None, finish=None):
        """the next datagram, carrying the reliable block when it is due.
        finish, when given, may change the plain datagram (a bytearray)
        before it is compressed."""
        send_reliable = (self.incoming_acknowledged > self.last_reliable_sequence
                         and self.incoming_reliable_acknowledged != self.reliable_sequence)
        if not self.reliable_bits and self.message.cur:
            self.reliable_sequence ^= 1
            send_reliable = True
            self.reliable_buf = self.message.data()
            self.reliable_bits = self.message.cur
            self.message = BitWriter()
        if not self.reliable_bits:
            send_reliable = False
        out = BitWriter()
        out.write_ubits(self.outgoing_sequence | (send_reliable << 31), 32)
        out.write_ubits(self.incoming_sequence | (self.incoming_reliable_sequence << 31), 32)
        if not self.server_side:
            out.write_word(self.qport)
        if send_reliable:
            out.write_bits(self.reliable_buf, self.reliable_bits)
            self.last_reliable_sequence = self.outgoing_sequence
        self.outgoing_sequence += 1
        bits = len(unreliable) * 8 if unreliable_bits is None else unreliable_bits
        self.unreliable_start = out.cur
        if out.cur + bits <= MAX_MESSAGE * 8:
            out.write_bits(unreliable, bits)
        while out.nbytes < MIN_PACKET:
            out.write_byte(CLC_NOP)
        datagram = out.data()
        if finish is not None:
            plain = bytearray(datagram)
            finish(plain)
            datagram = bytes(plain)
        if self.compress:
            header = 8 if self.server_side else 10
            datagram = datagram[:header] + huff_compress(datagram[header:])
        if self.rate <= 0:
            self.rate = DEFAULT_RATE
        self.cleartime = max(self.clock(), self.cleartime) + (len(datagram) + UDP_OVERHEAD) / self.rate
        return datagram

    def process(self, datagram):
        msg = BitReader(datagram)
        word1 = msg.read_ubits(32)
        word2 = msg.read_ubits(32)
        if self.server_side:
            self.peer_qport = msg.read_word()
        if msg.overflow:
            return None
        reliable = word1 >> 31
        has_fragments = (word1 >> 30) & 1
        headers = [None, None]
        if has_fragments:
            for stream in range(FRAGMENT_STREAMS):
                if msg.read_byte():
                    ident = msg.read_ubits(32)
                    start = _s32(msg.read_ubits(32))
                    length = _s32(msg.read_ubits(32))
                    headers[stream] = [ident, start, length]
        if msg.overflow:
            return None
        sequence = word1 & 0x3FFFFFFF
        if sequence <= self.incoming_sequence:
            return None
        drop = sequence - self.incoming_sequence - 1
        if drop > 0:
            self.drop_count += drop
        if (word2 >> 31) == self.reliable_sequence and \
                self.incoming_acknowledged + 1 >= self.last_reliable_sequence:
            self.reliable_bits = 0
        self.incoming_sequence = sequence
        self.incoming_reliable_acknowledged = word2 >> 31
        self.incoming_acknowledged = word2 & 0x7FFFFFFF
        if reliable:
            self.incoming_reliable_sequence ^= 1
        self.last_received = self.clock()
        self.good_count += 1
        if self.compress:
            header = msg.cur >> 3
            expanded = huff_decompress(msg.data[header:], limit=MAX_MESSAGE - header)
            msg = BitReader(msg.data[:header] + expanded)
            msg.cur = header * 8
        if not has_fragments:
            return msg
        for stream in range(FRAGMENT_STREAMS):
            header = headers[stream]
            if header is None:
                continue
            ident, start, length = header
            at = msg.cur + start
            if length < 0 or start < 0 or at + length > msg.nbits:
                raise ProtocolError("fragment of stream %d at bit %d, %d bits long, lies outside "
                                    "the packet of %d bits" % (stream, start, length, msg.nbits))
            if ident:
                piece = BitReader(msg.data, msg.nbits)
                piece.cur = at
                self.incoming[stream][ident] = (piece.read_bits(length), length)
                self._check_completion(stream, ident & 0xFFFF)
            msg.excise(at, length)
            msg.cur = at - start
            if stream == 0 and headers[1] is not None:
                headers[1][1] -= length
        return msg if msg.bits_left > 0 else None

    def _check_completion(self, stream, count):
        held = self.incoming[stream]
        order = sorted(held, key=lambda ident: ident >> 16)
        for position, ident in enumerate(order, 1):
            if ident >> 16 != position:  # one fragment at a time: a gap means one was lost
                self.fragment_errors.append("stream %d holds fragment %d at position %d"
                                            % (stream, ident >> 16, position))
                break
        if len(held) != count:
            return
        pieces = [held[k] for k in order]
        held.clear()
        whole = BitWriter()
        for data, bits in pieces:
            whole.write_bits(data, bits)
        if stream == 0:
            self.normal_messages.append(whole.data())
            return
        reader = BitReader(whole.data())
        name = reader.read_string()
        if not name:
            self.fragment_errors.append("a file arrived without a name")
            return
        self.files[name] = whole.data()[len(_bytes(name)) + 1:]


# ---------------------------------------------------------------- delta tables

DT_BYTE, DT_SHORT, DT_FLOAT, DT_INTEGER = 0x001, 0x002, 0x004, 0x008
DT_ANGLE, DT_TIMEWINDOW_8, DT_TIMEWINDOW_BIG = 0x010, 0x020, 0x040
DT_STRING, DT_SIGNED = 0x080, 0x100


def _fields(text):
    """"name:type ..." where type is f float, i int32, h int16, H uint16,
    B uint8 or sN text of N bytes"""
    out = []
    for item in text.split():
        name, _, kind = item.partition(":")
        out.append((name, kind or "f"))
    return out


def _vec(name, kind="f"):
    return " ".join("%s[%d]:%s" % (name, i, kind) for i in range(3))


CMD_FIELDS = _fields("lerp_msec:h msec:B %s forwardmove sidemove upmove lightlevel:B buttons:H "
                     "impulse:B weaponselect:B impact_index:i %s"
                     % (_vec("viewangles"), _vec("impact_position")))
PM_FIELDS = _fields("gravity stopspeed maxspeed spectatormaxspeed accelerate airaccelerate "
                    "wateraccelerate friction edgefriction waterfriction bounce stepsize "
                    "maxvelocity zmax waveHeight footsteps:i skyName:s32 rollangle rollspeed "
                    "skycolor_r skycolor_g skycolor_b skyvec_x skyvec_y skyvec_z fog_settings:i "
                    "wateralpha skydir_x skydir_y skydir_z skyangle")
EV_FIELDS = _fields("flags:i entindex:i %s %s %s ducking:i fparam1 fparam2 iparam1:i iparam2:i "
                    "bparam1:i bparam2:i" % (_vec("origin"), _vec("angles"), _vec("velocity")))
WD_FIELDS = _fields("m_iId:i m_iClip:i m_flNextPrimaryAttack m_flNextSecondaryAttack "
                    "m_flTimeWeaponIdle m_fInReload:i m_fInSpecialReload:i m_flNextReload "
                    "m_flPumpTime m_fReloadTime m_fAimedDamage m_fNextAimBonus m_fInZoom:i "
                    "m_iWeaponState:i iuser1:i iuser2:i iuser3:i iuser4:i fuser1 fuser2 fuser3 fuser4")
CD_FIELDS = _fields("%s %s viewmodel:i %s flags:i waterlevel:i watertype:i %s health bInDuck:i "
                    "weapons:i flTimeStepSound:i flDuckTime:i flSwimTime:i waterjumptime:i "
                    "maxspeed fov weaponanim:i m_iId:i ammo_shells:i ammo_nails:i ammo_cells:i "
                    "ammo_rockets:i m_flNextAttack tfstate:i pushmsec:i deadflag:i physinfo:s256 "
                    "iuser1:i iuser2:i iuser3:i iuser4:i fuser1 fuser2 fuser3 fuser4 %s %s %s %s"
                    % (_vec("origin"), _vec("velocity"), _vec("punchangle"), _vec("view_ofs"),
                       _vec("vuser1"), _vec("vuser2"), _vec("vuser3"), _vec("vuser4")))
ENT_FIELDS = _fields(
    "entityType:i %s %s modelindex:i sequence:i frame colormap:i skin:h solid:h effects:i scale "
    "eflags:B rendermode:i renderamt:i rendercolor.r:B rendercolor.g:B rendercolor.b:B "
    "renderfx:i movetype:i animtime framerate body:i %s %s %s %s %s aiment:i owner:i friction "
    "gravity team:i playerclass:i health:i spectator:i weaponmodel:i gaitsequence:i %s "
    "usehull:i oldbuttons:i onground:i iStepLeft:i flFallVelocity fov weaponanim:i %s %s "
    "impacttime starttime iuser1:i iuser2:i iuser3:i iuser4:i fuser1 fuser2 fuser3 fuser4 %s %s %s %s"
    % (_vec("origin"), _vec("angles"),
       " ".join("controller[%d]:B" % i for i in range(4)),
       " ".join("blending[%d]:B" % i for i in range(4)),
       _vec("velocity"), _vec("mins"), _vec("maxs"), _vec("basevelocity"),
       _vec("startpos"), _vec("endpos"), _vec("vuser1"), _vec("vuser2"), _vec("vuser3"),
       _vec("vuser4")))

# the tables by their index on the wire
DELTA_TABLES = [
    ("event_t", EV_FIELDS), ("movevars_t", PM_FIELDS), ("usercmd_t", CMD_FIELDS),
    ("clientdata_t", CD_FIELDS), ("weapon_data_t", WD_FIELDS), ("entity_state_t", ENT_FIELDS),
    ("entity_state_player_t", ENT_FIELDS), ("custom_entity_state_t", ENT_FIELDS),
]
DELTA_INDEX = {name: i for i, (name, _) in enumerate(DELTA_TABLES)}

_WIDTH = {"i": 32, "h": 16, "H": 16, "B": 8}


class DeltaEntry:
    def __init__(self, name, kind, flags, bits, multiplier=1.0, post_multiplier=1.0):
        self.name, self.kind, self.flags, self.bits = name, kind, flags, bits
        self.multiplier, self.post_multiplier = multiplier, post_multiplier

    def __repr__(self):
        return "DeltaEntry(%s, 0x%x, %d, %g, %g)" % (self.name, self.flags, self.bits,
                                                    self.multiplier, self.post_multiplier)


def _zero(kind):
    return "" if kind.startswith("s") else (0.0 if kind == "f" else 0)


def _store(kind, value):
    """an integer as the field's own type holds it"""
    if kind == "f":
        return _f32(float(value))
    if kind.startswith("s"):
        return value
    width = _WIDTH[kind]
    value &= (1 << width) - 1
    if kind in ("i", "h") and value >> (width - 1):
        value -= 1 << width
    return value


def _builtin_movevars(zmax_bits=16):
    """the movement variables' entries a server uses when its delta.lst has
    no movevars_t section; the server may send their changes to a connected
    client before the sign-on has described any table"""
    sf = DT_SIGNED | DT_FLOAT
    rows = [(n, sf, 16, 8.0, 1.0) for n in (
        "gravity", "stopspeed", "maxspeed", "spectatormaxspeed", "accelerate", "airaccelerate",
        "wateraccelerate", "friction", "edgefriction", "waterfriction", "bounce")]
    rows += [("stepsize", sf, 16, 16.0, 1.0), ("maxvelocity", sf, 16, 8.0, 1.0),
             ("zmax", sf, zmax_bits, 1.0, 1.0), ("waveHeight", sf, 16, 16.0, 8.0),
             ("skyName", DT_STRING, 1, 1.0, 1.0), ("footsteps", DT_INTEGER, 1, 1.0, 1.0),
             ("rollangle", sf, 16, 32.0, 1.0), ("rollspeed", sf, 16, 8.0, 1.0)]
    rows += [(n, sf, 12, 1.0, 1.0) for n in ("skycolor_r", "skycolor_g", "skycolor_b")]
    rows += [(n, sf, 16, 32.0, 1.0) for n in (
        "skyvec_x", "skyvec_y", "skyvec_z", "skydir_x", "skydir_y", "skydir_z")]
    rows += [("skyangle", DT_ANGLE, 16, 1.0, 1.0), ("wateralpha", sf, 16, 32.0, 1.0),
             ("fog_settings", DT_INTEGER, 32, 1.0, 1.0)]
    kinds = dict(PM_FIELDS)
    return [DeltaEntry(n, kinds[n], f, b, m, pm) for n, f, b, m, pm in rows]


class DeltaTables:
    """The eight tables as the server announces them with svc_deltatable:
    entries appended in the order received, which is the field order of
    every delta message. The movement variables start from the built-in
    entries, which an announcement of the same field replaces."""

    def __init__(self):
        self.entries = [[] for _ in DELTA_TABLES]
        self.entries[DELTA_INDEX["movevars_t"]] = _builtin_movevars()
        self.announced = set()

    def add(self, table, field, flags, bits, multiplier=1.0, post_multiplier=1.0):
        if not 0 <= table < len(DELTA_TABLES):
            raise ProtocolError("svc_deltatable names table %d of %d" % (table, len(DELTA_TABLES)))
        fields = DELTA_TABLES[table][1]
        if not 0 <= field < len(fields):
            raise ProtocolError("svc_deltatable names field %d of table %s, which has %d"
                                % (field, DELTA_TABLES[table][0], len(fields)))
        name, kind = fields[field]
        if table not in self.announced:  # the server's own description replaces the built-in one
            self.announced.add(table)
            self.entries[table] = []
        entries = self.entries[table]
        for i, entry in enumerate(entries):  # a batch that filled up repeats its last field
            if entry.name == name:
                entries[i] = DeltaEntry(name, kind, flags, bits, multiplier, post_multiplier)
                return
        entries.append(DeltaEntry(name, kind, flags, bits, multiplier, post_multiplier))

    def table(self, name):
        return self.entries[DELTA_INDEX[name]]

    def zero(self, name):
        return {name_: _zero(kind) for name_, kind in DELTA_TABLES[DELTA_INDEX[name]][1]}

    def read(self, msg, name, base=None, timebase=0.0):
        """a record read as a delta against base (all zero when None)"""
        entries = self.table(name)
        if not entries:
            raise ProtocolError("a %s delta arrived before its table" % name)
        out = dict(base) if base is not None else self.zero(name)
        for entry in entries:
            if msg.read_bit():
                out[entry.name] = read_delta_value(msg, entry, timebase)
        return out

    def write(self, msg, name, base, record, timebase=0.0):
        """record as a delta against base (the movement commands a client sends)"""
        if not self.table(name):
            raise ProtocolError("a %s delta cannot be written before the server sent its table" % name)
        changed = False
        for entry in self.table(name):
            if delta_unchanged(entry, base.get(entry.name, _zero(entry.kind)),
                               record.get(entry.name, _zero(entry.kind)), timebase):
                msg.write_bit(0)
                continue
            msg.write_bit(1)
            write_delta_value(msg, entry, record.get(entry.name, _zero(entry.kind)), timebase)
            changed = True
        return changed


def _round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def _as_int(entry, value):
    """an integer field's value clamped as its bit count allows"""
    signed = bool(entry.flags & DT_SIGNED)
    value = int(value)
    if entry.bits <= 16:
        low = value & 0xFFFF
        if signed:
            low = low - 0x10000 if low & 0x8000 else low
            low = max(-(1 << (entry.bits - 1)), min(low, (1 << (entry.bits - 1)) - 1))
        else:
            low = min(low, (1 << entry.bits) - 1)
        value = low
    return value


def delta_unchanged(entry, old, new, timebase):
    flags = entry.flags
    if flags & (DT_BYTE | DT_SHORT | DT_INTEGER):
        a, b = _as_int(entry, old), _as_int(entry, new)
        if entry.multiplier != 1.0:
            return int(entry.multiplier * a) == int(entry.multiplier * b)
        return a == b
    if flags & (DT_FLOAT | DT_ANGLE):
        return struct.pack("<f", old) == struct.pack("<f", new)
    if flags & DT_TIMEWINDOW_8:
        return _round_half_away(old * 100) == _round_half_away(new * 100)
    if flags & DT_TIMEWINDOW_BIG:
        m = entry.multiplier
        return _f32(timebase * m - old * m) == _f32(timebase * m - new * m)
    if flags & DT_STRING:
        return old == new
    return True


def write_delta_value(msg, entry, value, timebase):
    flags, signed = entry.flags, bool(entry.flags & DT_SIGNED)
    if flags & (DT_BYTE | DT_SHORT | DT_INTEGER):
        v = _as_int(entry, value)
        if entry.multiplier != 1.0:
            v = int(entry.multiplier * (v & 0xFFFFFFFF)) & 0xFFFFFFFF
        msg.write_bitlong(_s32(v) if signed else v, entry.bits, signed)
    elif flags & DT_FLOAT:
        msg.write_bitlong(_s32(int(_f32(value * entry.multiplier))), entry.bits, signed)
    elif flags & DT_ANGLE:
        msg.write_bitangle(value, entry.bits)
    elif flags & DT_TIMEWINDOW_8:
        v = abs(_round_half_away(timebase * 100) - _round_half_away(value * 100))
        msg.write_bitlong(v, entry.bits, signed)
    elif flags & DT_TIMEWINDOW_BIG:
        v = abs(int(timebase * entry.multiplier - value * entry.multiplier))
        msg.write_bitlong(v, entry.bits, signed)
    elif flags & DT_STRING:
        msg.write_string(value)


def read_delta_value(msg, entry, timebase):
    flags, signed = entry.flags, bool(entry.flags & DT_SIGNED)
    if entry.multiplier == 0:
        raise ProtocolError("field %s has a multiplier of 0" % entry.name)
    if flags & (DT_BYTE | DT_SHORT | DT_INTEGER):
        v = msg.read_bitlong(entry.bits, signed)
        if entry.multiplier != 1.0:
            v = int(v / entry.multiplier)
        return _store(entry.kind, v)
    if flags & DT_FLOAT:
        v = msg.read_bitlong(entry.bits, signed)
        v = _s32(v) if signed else v
        return _f32(v / entry.multiplier * entry.post_multiplier)
    if flags & DT_ANGLE:
        return msg.read_bitangle(entry.bits)
    if flags & DT_TIMEWINDOW_8:
        v = msg.read_bitlong(entry.bits, signed)
        return _f32(timebase + (_s32(v) if signed else v) / 100.0)
    if flags & DT_TIMEWINDOW_BIG:
        v = msg.read_bitlong(entry.bits, signed)
        return _f32(timebase + (_s32(v) if signed else v) / entry.multiplier)
    if flags & DT_STRING:
        size = int(entry.kind[1:]) if entry.kind.startswith("s") else MAX_STRING + 1
        return msg.read_string()[:size - 1]
    return _zero(entry.kind)


# ---------------------------------------------------------------- server messages

class Message:
    """One server message: its number, its name and its fields."""

    def __init__(self, number, fields):
        self.number = number
        self.name = SVC_NAMES[number] if number < len(SVC_NAMES) else "user message %d" % number
        self.fields = fields

    def __getitem__(self, key):
        return self.fields[key]

    def get(self, key, default=None):
        return self.fields.get(key, default)

    def __repr__(self):
        return "Message(%s, %r)" % (self.name, self.fields)


class ServerState:
    """What the message parser learns and needs across packets: the delta
    tables, the registered user messages, the server data, the movement
    variables, the baselines and the last server time."""

    def __init__(self):
        self.tables = DeltaTables()
        self.user_messages = {}   # number -> (name, size; 255 = variable)
        self.serverdata = None
        self.big_world = False
        self.movevars = None
        self.baselines = {}
        self.time = 0.0
        self.sequence = 0       # of the packet being read: its snapshot's frame number
        self.frames = {}        # frame number & 0xFF -> {entity number: state}
        self.clientframes = {}  # frame number & 0xFF -> (clientdata, {slot: weapon data})
        self.last_frame = None  # the newest frame with entities, for clc_delta
        self.entities = {}      # the latest snapshot's entities

    def is_player(self, number):
        maxclients = self.serverdata["maxclients"] if self.serverdata else 0
        return 1 <= number <= maxclients


def _read_entity(msg, state, base_for, world=False):
    """one entity of an entity message: (number, state or None, code), or None at the end;
    with world set, number 0 is the world's own entry (a baseline), not the end"""
    number = msg.read_word()
    if number == 0 and not world:
        return None
    code = msg.read_ubits(2)
    if code:
        return number, None, code
    base = base_for(number)
    kind = msg.read_ubits(2) if msg.read_bit() else base["entityType"]
    table = {1: "entity_state_player_t" if state.is_player(number) else "entity_state_t",
             2: "custom_entity_state_t"}.get(kind)
    if table is None:
        raise ProtocolError("entity %d has type %d, which has no table" % (number, kind))
    record = state.tables.read(msg, table, base, state.time)
    record["entityType"] = kind
    return number, record, code


def _parse_one(number, msg, state):
    """the fields of one message whose number has been read"""
    if number == SVC["nop"] or number == SVC["disconnect"]:
        return {}
    if number == SVC["changing"]:
        return {"reconnect_kind": msg.read_bit()}
    if number == SVC["setview"]:
        return {"entity": msg.read_word()}
    if number == SVC["time"]:
        state.time = msg.read_float()
        return {"time": state.time}
    if number == SVC["print"]:
        return {"level": msg.read_byte(), "text": msg.read_string()}
    if number in (SVC["stufftext"], SVC["centerprint"]):
        return {"text": msg.read_string()}
    if number == SVC["setangle"]:
        return {"angles": [msg.read_bitangle(16) for _ in range(3)]}
    if number == SVC["addangle"]:
        return {"yaw": msg.read_bitangle(16)}
    if number == SVC["serverdata"]:
        data = {"protocol": msg.read_long(), "spawncount": msg.read_long(),
                "checksum": msg.read_long() & 0xFFFFFFFF, "slot": msg.read_byte(),
                "maxclients": msg.read_byte(), "maxentities": msg.read_word(),
                "map": msg.read_string(), "title": msg.read_string(),
                "background": msg.read_bit(), "gamedir": msg.read_string(),
                "features": msg.read_long() & 0xFFFFFFFF}
        state.serverdata = data
        state.big_world = bool(data["features"] & 0x01)
        msg.big_world = state.big_world
        return data
    if number == SVC["lightstyle"]:
        return {"style": msg.read_byte(), "pattern": msg.read_string(), "time": msg.read_float()}
    if number == SVC["updateuserinfo"]:
        slot = msg.read_ubits(5)
        info = msg.read_string() if msg.read_bit() else None
        return {"slot": slot, "userinfo": info}
    if number == SVC["deltatable"]:
        table, field = msg.read_ubits(4), msg.read_ubits(8)
        flags, bits = msg.read_ubits(10), msg.read_ubits(5) + 1
        mul = msg.read_float() if msg.read_bit() else 1.0
        post = msg.read_float() if msg.read_bit() else 1.0
        state.tables.add(table, field, flags, bits, mul, post)
        return {"table": table, "field": field, "flags": flags, "bits": bits,
                "multiplier": mul, "post_multiplier": post}
    if number == SVC["clientdata"]:
        delta = msg.read_byte() if msg.read_bit() else None
        base, base_weapons = None, {}
        if delta is not None:
            if delta not in state.clientframes:
                raise ProtocolError("svc_clientdata against frame %d, which this client does not hold"
                                    % delta)
            base, base_weapons = state.clientframes[delta]
        data = state.tables.read(msg, "clientdata_t", base, state.time)
        weapons = {}
        while msg.read_bit() and not msg.overflow:
            index = msg.read_ubits(5)
            weapons[index] = state.tables.read(msg, "weapon_data_t", base_weapons.get(index), state.time)
        state.clientframes[state.sequence & 0xFF] = (data, weapons)
        return {"delta_sequence": delta, "clientdata": data, "weapons": weapons}
    if number == SVC["updatepings"]:
        pings = []
        while msg.read_bit() and not msg.overflow:
            pings.append((msg.read_ubits(5), msg.read_ubits(12), msg.read_ubits(7)))
        return {"pings": pings}
    if number == SVC["spawnbaseline"]:
        zero = state.tables.zero("entity_state_t")
        entity = _read_entity(msg, state, lambda n: zero, world=True)
        if entity is None or entity[1] is None:
            raise ProtocolError("svc_spawnbaseline without an entity delta")
        state.baselines[entity[0]] = entity[1]
        return {"number": entity[0], "state": entity[1]}
    if number in (SVC["packetentities"], SVC["deltapacketentities"]):
        count = msg.read_word()
        entities, delta = {}, None
        if number == SVC["deltapacketentities"]:
            delta = msg.read_byte()
            if delta not in state.frames:
                raise ProtocolError("svc_deltapacketentities against frame %d, which this client "
                                    "does not hold" % delta)
            entities = dict(state.frames[delta])
        zero = state.tables.zero("entity_state_t")
        while not msg.overflow:
            entity = _read_entity(msg, state,
                                  lambda n: entities.get(n) or state.baselines.get(n, zero))
            if entity is None:
                break
            number_, record, _ = entity
            if record is None:
                entities.pop(number_, None)
            else:
                entities[number_] = record
        state.frames[state.sequence & 0xFF] = entities
        state.last_frame = state.sequence & 0xFF
        state.entities = entities
        return {"count": count, "delta_sequence": delta, "entities": entities}
    if number in (SVC["sound"], SVC["ambientsound"]):
        flags = msg.read_word()
        data = {"flags": flags, "sound": msg.read_ubits(16 if flags & 0x004 else 8),
                "channel": msg.read_byte()}
        for key, bit, scale in (("volume", 0x001, 255.0), ("attenuation", 0x002, 64.0),
                                ("pitch", 0x008, 1.0)):
            if flags & bit:
                data[key] = msg.read_byte() / scale
        data["entity"] = msg.read_word()
        data["origin"] = msg.read_vec3coord()
        return data
    if number == SVC["particle"]:
        return {"origin": msg.read_vec3coord(), "direction": [msg.read_char() / 16.0 for _ in range(3)],
                "count": msg.read_byte(), "colour": msg.read_byte(), "life": msg.read_byte()}
    if number == SVC["spawnstatic"]:
        data = {"modelindex": msg.read_short(), "sequence": msg.read_byte(), "frame": msg.read_byte(),
                "colormap": msg.read_word(), "skin": msg.read_byte()}
        origin, angles = [], []
        for _ in range(3):
            origin.append(msg.read_coord())
            angles.append(msg.read_bitangle(16))
        data.update(origin=origin, angles=angles, rendermode=msg.read_byte())
        if data["rendermode"]:
            data.update(renderamt=msg.read_byte(), rendercolor=list(msg.read_bytes(3)),
                        renderfx=msg.read_byte())
        return data
    if number == SVC["bspdecal"]:
        data = {"origin": msg.read_vec3coord(), "decal": msg.read_word(), "entity": msg.read_short()}
        if data["entity"] > 0:
            data["modelindex"] = msg.read_word()
        data.update(flags=msg.read_byte(), scale=msg.read_word() / 4096.0)
        return data
    if number == SVC["event_reliable"]:
        index = msg.read_ubits(10)
        delay = msg.read_word() / 100.0 if msg.read_bit() else 0.0
        return {"index": index, "delay": delay, "args": state.tables.read(msg, "event_t")}
    if number == SVC["event"]:
        events = []
        for _ in range(msg.read_ubits(5)):
            event = {"index": msg.read_ubits(10), "packet_index": -1, "args": None}
            if msg.read_bit():
                event["packet_index"] = msg.read_ubits(12)
                if msg.read_bit():
                    event["args"] = state.tables.read(msg, "event_t")
            event["fire_time"] = msg.read_word() / 100.0 if msg.read_bit() else 0.0
            events.append(event)
            if msg.overflow:
                break
        return {"events": events}
    if number == SVC["temp_entity"]:
        length = msg.read_byte()
        return {"data": msg.read_bytes(length)}
    if number == SVC["setpause"]:
        return {"paused": msg.read_bit()}
    if number in (SVC["soundindex"], SVC["modelindex"]):
        return {"index": msg.read_ubits(11), "name": msg.read_string()}
    if number == SVC["eventindex"]:
        return {"index": msg.read_ubits(10), "name": msg.read_string()}
    if number == SVC["cdtrack"]:
        return {"track": msg.read_byte(), "loop": msg.read_byte()}
    if number == SVC["serverinfo"]:
        return {"key": msg.read_string(), "value": msg.read_string()}
    if number == SVC["weaponanim"]:
        return {"sequence": msg.read_byte(), "body": msg.read_byte()}
    if number == SVC["usermessage"]:
        data = {"number": msg.read_byte(), "size": msg.read_byte(), "name": msg.read_string()}
        state.user_messages[data["number"]] = (data["name"], data["size"])
        return data
    if number == SVC["chokecount"]:
        return {"count": msg.read_byte()}
    if number == SVC["resourcelist"]:
        count = msg.read_word()
        entries = [(msg.read_word(), msg.read_string()) for _ in range(max(count - 1, 0))]
        return {"count": count, "resources": entries}
    if number == SVC["customization"]:
        return read_customization(msg)
    if number == SVC["deltamovevars"]:
        state.movevars = state.tables.read(msg, "movevars_t", state.movevars)
        return {"movevars": state.movevars}
    if number == SVC["crosshairangle"]:
        return {"pitch": msg.read_char(), "yaw": msg.read_char()}
    if number == SVC["soundfade"]:
        return {"percent": msg.read_byte(), "hold": msg.read_byte(),
                "fadeout": msg.read_byte(), "fadein": msg.read_byte()}
    if number == SVC["querycvarvalue"]:
        return {"name": msg.read_string()}
    if number == SVC["querycvarvalue2"]:
        return {"request": msg.read_long(), "name": msg.read_string()}
    if number >= 64 and number in state.user_messages:
        name, size = state.user_messages[number]
        length = msg.read_byte() if size == 255 else size
        return {"user": name, "data": msg.read_bytes(length)}
    raise ProtocolError("server message number %d (%s) is not understood"
                        % (number, SVC_NAMES[number] if number < len(SVC_NAMES) else "unregistered"))


def read_customization(msg):
    """svc_customization, the answer to "sendres": the level's spawn count,
    its resources with their check data (two digest bytes for a player's own
    file, four bytes of check data when any is set), then the indices of the
    files whose client copies must match, each sent as its step from the one
    before"""
    spawncount = msg.read_long()
    count = msg.read_sbits(11)
    resources = []
    for _ in range(max(count, 0)):
        entry = {"type": msg.read_sbits(4), "name": msg.read_string(), "index": msg.read_sbits(11),
                 "size": msg.read_sbits(24), "flags": msg.read_ubits(3)}
        entry["md5"] = msg.read_bytes(2) if entry["flags"] & 4 else b""
        entry["reserved"] = msg.read_bytes(4) if msg.read_bit() else b""
        resources.append(entry)
        if msg.overflow:
            break
    consistency = []
    if msg.read_bit():
        index = 0
        while msg.read_bit() and not msg.overflow:
            index += msg.read_sbits(11)
            consistency.append(index)
    return {"spawncount": spawncount, "count": count, "resources": resources, "consistency": consistency}


def parse_server_messages(msg, state=None):
    """every message from the reader's cursor to its end, as Message records"""
    state = state or ServerState()
    msg.big_world = state.big_world
    out = []
    while msg.bits_left >= 8:
        number = msg.read_byte()
        try:
            fields = _parse_one(number, msg, state)
        except ProtocolError as e:
            raise ProtocolError(str(e), out + e.messages)
        if msg.overflow:
            raise ProtocolError("%s ran past the end of the packet"
                                % (SVC_NAMES[number] if number < len(SVC_NAMES) else number), out)
        if number == SVC["nop"]:
            continue
        out.append(Message(number, fields))
    return out


def move_message(tables, commands, backup=0, loss=0):
    """a clc_move with its check byte left 0: the commands oldest first (the
    first `backup` of them repeat earlier packets), each a dict of usercmd_t
    fields delta-coded against the one before, the first against zero"""
    if len(commands) > 28 or not 0 <= backup <= len(commands):
        raise ValueError("%d commands with %d backups cannot be sent" % (len(commands), backup))
    w = BitWriter()
    for value in (CLC_MOVE, 0, loss, backup, len(commands) - backup):
        w.write_byte(value)
    previous = tables.zero("usercmd_t")
    for command in commands:
        record = dict(previous)
        record.update(command)
        tables.write(w, "usercmd_t", previous, record)
        previous = record
    return w


def _check_table():
    """the 1024 bytes a movement check byte takes 4 of: 256 words of the
    xorshift32 generator (shifts 13, 17, 5) started from 0x4F52564F, each
    stored least significant byte first"""
    out = bytearray()
    x = 0x4F52564F
    for _ in range(256):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out += struct.pack("<I", x)
    return bytes(out)


CHECK_TABLE = _check_table()


def move_check_byte(data, sequence):
    """the check byte of a movement message: the low 8 bits of the CRC-32 of
    its first 60 bytes followed by 4 table bytes from |sequence| mod 1020"""
    at = abs(sequence) % 1020
    return zlib.crc32(bytes(data[:60]) + CHECK_TABLE[at:at + 4]) & 0xFF


def string_command(text):
    """a clc_stringcmd message"""
    w = BitWriter()
    w.write_byte(CLC_STRINGCMD)
    w.write_string(text)
    return w


# ---------------------------------------------------------------- connectionless replies

def oob(payload):
    return OOB_HEADER + _bytes(payload)


class Reply:
    """A parsed reply: `kind` names it, `fields` holds what it says, `raw`
    the datagram as it came."""

    def __init__(self, kind, fields, raw):
        self.kind, self.fields, self.raw = kind, fields, raw

    def __getitem__(self, key):
        return self.fields[key]

    def __repr__(self):
        return "Reply(%s, %r)" % (self.kind, self.fields)


def _cstring(data, at):
    end = data.find(b"\0", at)
    if end < 0:
        raise ProtocolError("a string runs past the end of the reply")
    return data[at:end].decode("latin-1"), end + 1


def parse_tsource(raw):
    """the binary "I" record of the TSource query"""
    data = raw[4:]
    if raw[:4] != OOB_HEADER or len(data) < 2 or data[0] != 0x49:
        raise ProtocolError("not a TSource answer: %r" % raw[:16])
    fields = {"protocol": data[1]}
    at = 2
    for key in ("hostname", "map", "gamedir", "description"):
        fields[key], at = _cstring(data, at)
    if len(data) - at != 9:
        raise ProtocolError("the TSource answer has %d bytes after its strings, not 9" % (len(data) - at))
    (fields["appid"], fields["players"], fields["maxplayers"], fields["bots"], server_type,
     os_byte, fields["password"], fields["secure"]) = struct.unpack_from("<HBBBBBBB", data, at)
    fields["server_type"], fields["os"] = chr(server_type), chr(os_byte)
    return fields


def parse_status(body):
    """"print\\n" body of "status": the server info and one record per player"""
    lines = body.split("\n")
    players = []
    for line in lines[1:]:
        if not line:
            continue
        frags, ping, rest = line.split(" ", 2)
        if not (rest.startswith('"') and rest.endswith('"')):
            raise ProtocolError("status line without a quoted name: %r" % line)
        players.append({"frags": int(frags), "ping": int(ping), "name": rest[1:-1]})
    return {"serverinfo": parse_info(lines[0]), "players": players}


def parse_netinfo(text):
    """"netinfo CONTEXT TYPE [PAYLOAD]\\n" with the payload parsed by type"""
    head, _, _ = text.partition("\n")
    words = head.split(" ", 3)
    if len(words) < 3 or words[0] != "netinfo":
        raise ProtocolError("not a netinfo answer: %r" % text)
    fields = {"context": int(words[1]), "type": int(words[2])}
    payload = words[3] if len(words) > 3 else ""
    fields["payload"] = payload
    if fields["type"] in (2, 4):
        fields["info"] = parse_info(payload)
    elif fields["type"] == 3:
        parts = payload.split("\\")
        players = []
        for i in range(0, len(parts) - 1, 4):
            if i + 3 >= len(parts):
                raise ProtocolError("netinfo player list cut short: %r" % payload)
            players.append({"index": int(parts[i]), "name": parts[i + 1],
                            "frags": int(parts[i + 2]), "time": float(parts[i + 3])})
        fields["players"] = players
    return fields


def parse_connectionless(raw):
    """a connectionless reply (four 0xFF bytes first) or the master answer
    ("0\\n" and an info string, with no header) as a Reply"""
    try:
        return _parse_connectionless(raw)
    except (ValueError, IndexError) as e:  # a number missing or not one
        raise ProtocolError("malformed reply %r: %s" % (raw[:40], e))


def _parse_connectionless(raw):
    if raw[:4] != OOB_HEADER:
        if raw[:2] == b"0\n":
            return Reply("master", parse_info(raw[2:]), raw)
        raise ProtocolError("not a connectionless packet: %r" % raw[:16])
    if raw[4:5] == b"I":
        return Reply("tsource", parse_tsource(raw), raw)
    text = raw[4:].decode("latin-1")
    word, _, rest = text.partition("\n")
    if text == "ack":
        return Reply("ack", {}, raw)
    if text.startswith("challenge "):
        return Reply("challenge", {"challenge": int(text.split()[1])}, raw)
    if text.startswith("client_connect"):
        return Reply("client_connect", {"extensions": int(text.split()[1])}, raw)
    if text == "disconnect\n":
        return Reply("disconnect", {}, raw)
    if text.startswith("netinfo"):
        return Reply("netinfo", parse_netinfo(text), raw)
    if text == "j":
        return Reply("j", {}, raw)
    if word == "info":
        if rest.endswith("^7: wrong version\n"):
            return Reply("info", {"wrong_version": rest[:-len("^7: wrong version\n")]}, raw)
        return Reply("info", parse_info(rest), raw)
    if word in ("print", "errormsg"):
        return Reply(word, {"text": rest}, raw)
    return Reply("unknown", {"text": text}, raw)


# Refusals of a connect request, by their text after "print\n" or
# "errormsg\n"; "%d" stands for a number.
REFUSALS = {
    "no_map": "Server not running any map!\n",
    "protocol": "Server uses protocol version %d.\n",
    "challenge": "No or bad challenge for address.\n",
    "password": "Invalid server password.\n",
    "lan": "LAN servers are restricted to local clients (class C)\n",
    "no_devices": ("This server does not allow\nconnect without input devices list.\n"
                   "Please update your engine.\n"),
    "touch": "This server does not allow touch\nDisable it (touch_enable 0)\nto play on this server\n",
    "mouse": "This server does not allow mouse\nDisable it(m_ignore 1)\nto play on this server\n",
    "joystick": "This server does not allow joystick\nDisable it(joy_enable 0)\nto play on this server\n",
    "vr": "This server does not allow VR\n",
    "bad_id": "Your ID is bad!\n",
    "banned": "You are banned!\n",
    "no_id": "This server does not allow\nconnect without ID.\n",
    "sptv": "This server dosent allow SPTV proxies.\n",
    "full": "Server is full.\n",
}


def refusal_reason(text):
    """the REFUSALS key whose text is the given one, or None"""
    for key, pattern in REFUSALS.items():
        if "%d" in pattern:
            head, tail = pattern.split("%d")
            if text.startswith(head) and text.endswith(tail) and \
                    text[len(head):len(text) - len(tail)].isdigit():
                return key
        elif text == pattern:
            return key
    if text.endswith("Connection refused.\n"):
        return "game"
    return None


def id_is_valid(hex_id):
    """the form of a client ID that servers accept"""
    text = hex_id.lower()
    if len(text) != 32 or any(c not in "0123456789abcdef" for c in text):
        return False
    jumps = any(abs(ord(a) - ord(b)) > 1 for a, b in zip(text, text[1:]))
    return jumps and len(set(text)) >= 3


def new_client_id():
    while True:
        candidate = secrets.token_hex(16)
        if id_is_valid(candidate):
            return candidate


# ---------------------------------------------------------------- the client

class ConnectResult:
    """accepted with the granted extension bits, or refused: `prefix`
    ("print" or "errormsg"), `text` and `reason` (a REFUSALS key, "game",
    or None when the server only said "disconnect")."""

    def __init__(self):
        self.accepted = False
        self.extensions = None
        self.challenge = None
        self.prefix = None
        self.text = None
        self.reason = None
        self.disconnected = False
        self.replies = []

    def __repr__(self):
        if self.accepted:
            return "ConnectResult(accepted, extensions=%d)" % self.extensions
        return "ConnectResult(refused %s: %r)" % (self.reason, self.text)


class Client:
    """One client of a server on 127.0.0.1. Every wait is bounded."""

    def __init__(self, port, host=LOOPBACK, timeout=2.0):
        if host != LOOPBACK:
            raise ValueError("this client talks to %s only, not to %r" % (LOOPBACK, host))
        self.server = (LOOPBACK, int(port))
        self.timeout = timeout
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((LOOPBACK, 0))
        self.port = self.sock.getsockname()[1]
        self.chan = None
        self.state = ServerState()
        self.split = SplitAssembler()
        self.messages = []      # every server message received over the channel
        self.oob = []           # connectionless packets received while connected
        self.errors = []        # ProtocolError texts of packets that could not be read
        self.sent_commands = []
        self.walk_sent = []     # the movement commands send_walk sent, newest last
        self.walk_clock = None  # when send_walk last took the time its commands cover
        self.walk_owed = 0.0    # milliseconds of real time no command covers yet
        self.send_delta = False  # ask for snapshots delta-coded against the last one held
        self.delta_base = None  # with send_delta: name this frame instead (a client that stopped acknowledging)
        self.split_compress = False  # split messages come compressed as a whole
        self.qport = int.from_bytes(os.urandom(2), "little") or 1
        self.client_id = new_client_id()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- datagrams

    def send_raw(self, data):
        self.sock.sendto(bytes(data), self.server)

    def recv_raw(self, timeout=None):
        """the next datagram from the server, or None after timeout seconds"""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            left = max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            data, sender = self.sock.recvfrom(MAX_MESSAGE + 100)
            if sender == self.server:
                return data

    def recv_reply(self, timeout=None, master=False):
        """the next connectionless datagram (or, with master, the master
        answer, which has no header); channel packets that come meanwhile
        are taken in as pump() would, or dropped when no channel is open"""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            raw = self.recv_raw(max(0.0, deadline - time.monotonic()))
            if raw is None or raw[:4] == OOB_HEADER or (master and raw[:2] == b"0\n"):
                return raw
            if self.chan is not None:
                self._take(raw, [])

    def request(self, text, timeout=None):
        """sends a connectionless request and returns the parsed first reply
        (None when none came)"""
        self.send_raw(oob(text))
        raw = self.recv_reply(timeout)
        return None if raw is None else parse_connectionless(raw)

    # -- queries

    def query(self, kind, *args, timeout=None):
        """one of "ping", "info", "netinfo", "status", "tsource", "master",
        "getchallenge" with its arguments; the parsed Reply or None"""
        if kind == "ping":
            return self.request("ping\n", timeout)
        if kind == "info":
            return self.request("info %d\n" % (args[0] if args else PROTOCOL_VERSION), timeout)
        if kind == "netinfo":
            protocol, context, kind_ = (list(args) + [PROTOCOL_VERSION, 0, 4][len(args):])[:3]
            return self.request("netinfo %d %d %d\n" % (protocol, context, kind_), timeout)
        if kind == "status":
            reply = self.request("status\n", timeout)
            if reply is not None and reply.kind == "print":
                reply = Reply("status", parse_status(reply["text"]), reply.raw)
            return reply
        if kind == "tsource":
            return self.request(b"TSource Engine Query\0", timeout)
        if kind == "master":
            ours, heartbeat = (list(args) + [0, 0][len(args):])[:2]
            self.send_raw(oob(b"s\n" + struct.pack("<II", ours & 0xFFFFFFFF, heartbeat & 0xFFFFFFFF)))
            raw = self.recv_reply(timeout, master=True)
            return None if raw is None else parse_connectionless(raw)
        if kind == "getchallenge":
            return self.request("getchallenge\n", timeout)
        raise ValueError("no query %r" % kind)

    def rcon(self, password, command, timeout=None):
        """the output of a remote command as one text, and the raw packets.
        A packet whose text ends a line is followed by more; the last one is
        empty or ends without a line end."""
        self.send_raw(oob("rcon %s %s\n" % (quote_word(password), command)))
        text, packets = "", []
        while True:
            raw = self.recv_reply(timeout)
            if raw is None:
                raise ProtocolError("the remote command's output stopped without its last packet")
            packets.append(raw)
            reply = parse_connectionless(raw)
            if reply.kind != "print":
                raise ProtocolError("a remote command answered with %r" % raw[:40])
            text += reply["text"]
            if not reply["text"].endswith("\n"):
                return text, packets

    # -- connection

    def userinfo_text(self, name, userinfo=None):
        pairs = {"name": name, "model": "player", "rate": "25000", "cl_updaterate": "20"}
        if isinstance(userinfo, str):
            return userinfo
        for key, value in (userinfo or {}).items():
            if value is None:
                pairs.pop(key, None)
            else:
                pairs[key] = value
        return make_info(pairs)

    def useragent_text(self, useragent=None):
        pairs = {"d": "1", "i": self.client_id}
        if isinstance(useragent, str):
            return useragent
        for key, value in (useragent or {}).items():
            if value is None:
                pairs.pop(key, None)
            else:
                pairs[key] = value
        return make_info(pairs)

    def connect_request(self, challenge, userinfo_text, extensions=0, useragent_text=None,
                        protocol=PROTOCOL_VERSION):
        """the text of a connect request; without a user agent it has 6 words"""
        words = ["connect", str(protocol), str(self.qport), str(challenge),
                 quote_word(userinfo_text), str(extensions)]
        if useragent_text is not None:
            words.append(quote_word(useragent_text))
        return " ".join(words) + "\n"

    def connect(self, name, userinfo=None, extensions=0, useragent=None, challenge=None,
                protocol=PROTOCOL_VERSION, send_useragent=True, timeout=None):
        """getchallenge (unless a challenge is given), then connect. On
        acceptance the net channel is set up."""
        result = ConnectResult()
        if challenge is None:
            reply = self.query("getchallenge", timeout=timeout)
            if reply is None or reply.kind != "challenge":
                raise ProtocolError("no challenge came: %r" % (reply,))
            challenge = reply["challenge"]
        result.challenge = challenge
        request = self.connect_request(challenge, self.userinfo_text(name, userinfo), extensions,
                                       self.useragent_text(useragent) if send_useragent else None,
                                       protocol)
        self.send_raw(oob(request))
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while time.monotonic() < deadline:
            raw = self.recv_reply(max(0.0, deadline - time.monotonic()))
            if raw is None:
                break
            reply = parse_connectionless(raw)
            result.replies.append(reply)
            if reply.kind == "client_connect":
                result.accepted = True
                result.extensions = reply["extensions"]
                self.chan = Netchan(self.qport)
                self.chan.compress = bool(result.extensions & EXT_COMPRESS)
                self.split_compress = bool(result.extensions & EXT_SPLIT_COMPRESS)
                self.state = ServerState()
                self.split = SplitAssembler()
                self.sent_commands = []
                return result
            if reply.kind in ("print", "errormsg"):
                result.prefix, result.text = reply.kind, reply["text"]
                result.reason = refusal_reason(reply["text"])
            elif reply.kind == "disconnect":
                result.disconnected = True
                return result
        if not result.replies:
            raise ProtocolError("no answer to the connect request")
        return result

    def send_command(self, text):
        """a string command on the reliable stream; it leaves with the next packet"""
        if self.chan is None:
            raise ProtocolError("not connected")
        self.chan.message.write_byte(CLC_STRINGCMD)
        self.chan.message.write_string(text)
        self.sent_commands.append(text)

    def send_packet(self, unreliable=b""):
        """the next packet; with send_delta set it names the newest snapshot
        held (or delta_base when set) as the base of the next one (clc_delta)"""
        base = self.state.last_frame if self.delta_base is None else self.delta_base
        if self.send_delta and base is not None:
            unreliable = bytes([CLC_DELTA, base & 0xFF]) + bytes(unreliable)
        self.send_raw(self.chan.transmit(unreliable))

    def send_move(self, commands, backup=0, loss=0, checksum=None):
        """a movement message in the next packet's unreliable part. checksum,
        when given, is called with the bytes after the check byte up to the
        one holding the last command's last bit and the packet's sequence
        number, and gives the check byte; without it the byte is 0 (which
        only a single-player server accepts)."""
        if self.chan is None:
            raise ProtocolError("not connected")
        move = move_message(self.state.tables, commands, backup, loss)
        sequence = self.chan.outgoing_sequence

        def check(plain):  # over the packet as the server reads it, before compression
            start = self.chan.unreliable_start
            if start % 8:
                raise ProtocolError("a checked movement message must start on a byte boundary, "
                                    "not at bit %d" % start)
            first = start // 8 + 2
            plain[first - 1] = checksum(bytes(plain[first:(start + move.cur + 7) // 8]), sequence) & 0xFF
        self.send_raw(self.chan.transmit(move.data(), move.cur, check if checksum else None))

    def send_walk(self, forward=0.0, side=0.0, yaw=0.0, buttons=0, backups=2):
        """one movement command covering the real time since the last call
        (1 to 250 ms; a shorter wait sends nothing and gives False), with the
        check byte and the last `backups` commands again, so that a lost
        packet costs no movement and the commands never run ahead of time"""
        now = time.monotonic()
        if self.walk_clock is not None:
            self.walk_owed = min(self.walk_owed + (now - self.walk_clock) * 1000.0, 250.0)
        self.walk_clock = now
        msec = int(self.walk_owed)
        if msec < 1:
            return False
        self.walk_owed -= msec
        command = {"msec": msec, "forwardmove": float(forward), "sidemove": float(side),
                   "viewangles[1]": float(yaw), "buttons": int(buttons)}
        previous = self.walk_sent[-backups:] if backups else []
        self.send_move(previous + [command], backup=len(previous), checksum=move_check_byte)
        self.walk_sent = (self.walk_sent + [command])[-8:]
        return True

    def _take(self, raw, out):
        if raw[:4] == OOB_HEADER:
            self.oob.append(parse_connectionless(raw))
            return
        if raw[:4] == SPLIT_HEADER:
            raw = self.split.add(raw, self.split_compress)
            if raw is None:
                return
        try:
            msg = self.chan.process(raw)
            self.state.sequence = self.chan.incoming_sequence
            got = []
            if msg is not None:
                got = parse_server_messages(msg, self.state)
            for whole in self.chan.normal_messages:
                got += parse_server_messages(BitReader(whole), self.state)
            self.chan.normal_messages.clear()
        except ProtocolError as e:
            self.errors.append(str(e))
            got = e.messages
        self.messages += got
        out += got

    def pump(self, seconds, until=None, interval=0.05):
        """receives and answers for up to `seconds`, sending a packet every
        interval (rate permitting) so the server sees its data confirmed;
        stops early once until(message) holds for a received message.
        Returns the messages received."""
        if self.chan is None:
            raise ProtocolError("not connected")
        out = []
        deadline = time.monotonic() + seconds
        next_send = 0.0
        while True:
            now = time.monotonic()
            if now >= next_send and self.chan.can_packet():
                self.send_packet()
                next_send = now + interval
            if now >= deadline:
                return out
            raw = self.recv_raw(min(max(next_send - now, 0.0), deadline - now, interval))
            if raw is not None:
                before = len(out)
                self._take(raw, out)
                if until is not None and any(until(m) for m in out[before:]):
                    self.send_packet()
                    return out

    def signon(self, timeout=10.0):
        """walks the sign-on from "new" to "begin", answering each step the
        way the server asks; returns the commands sent. Stops at "begin",
        when the server drops the client, or after timeout seconds without an
        answer to the last command."""
        self.send_command("new")
        deadline = time.monotonic() + timeout
        steps = ("svc_stufftext", "svc_resourcelist", "svc_disconnect")
        while time.monotonic() < deadline:
            got = self.pump(min(1.0, deadline - time.monotonic()), until=lambda m: m.name in steps)
            for message in got:
                if message.name == "svc_disconnect":
                    return self.sent_commands
                for command in self._answers(message):
                    self.send_command(command)
                    deadline = time.monotonic() + timeout
                    if command.startswith("begin"):
                        self.pump(0.3)
                        return self.sent_commands
        return self.sent_commands

    def _answers(self, message):
        """what a client sends back for one sign-on message"""
        if message.name == "svc_resourcelist":
            return ["continueloading"]
        if message.name != "svc_stufftext":
            return []
        out = []
        for line in message["text"].split("\n"):
            words = line.split()
            if words[:1] == ["cmd"] and len(words) > 1:
                out.append(" ".join(words[1:]))
            elif words[:1] == ["precache"] and len(words) > 1:
                out.append("begin %s" % words[1])
        return out

    def disconnect(self):
        """the "disconnect" command, sent unreliably three times as a client does"""
        if self.chan is None:
            return
        cmd = string_command("disconnect").data()
        for _ in range(3):
            self.send_packet(cmd)
        self.chan = None

    # -- filters

    def named(self, name):
        return [m for m in self.messages if m.name == name]


def command_replies(client, text, until, seconds=3.0):
    """sends one string command on a signed-on client and pumps until a
    printed or stuffed text holds `until` (a substring), or seconds pass;
    returns (the printed text joined, the stuffed lines) that came meanwhile"""
    client.send_command(text)
    printed, stuffed = [], []

    def arrived(message):
        if message.name == "svc_print":
            printed.append(message["text"])
        elif message.name == "svc_stufftext":
            stuffed.append(message["text"])
        else:
            return False
        return until in message["text"]
    client.pump(seconds, until=arrived)
    return "".join(printed), stuffed


# ---------------------------------------------------------------- command line

def main(argv=None):
    parser = argparse.ArgumentParser(description="test client (talks to 127.0.0.1 only)")
    parser.add_argument("query", choices=["ping", "info", "netinfo", "status", "tsource", "master",
                                          "getchallenge", "rcon", "connect"])
    parser.add_argument("address", help="127.0.0.1:PORT")
    parser.add_argument("rest", nargs="*", help="rcon: PASSWORD COMMAND...; connect: NAME")
    parser.add_argument("--signon", action="store_true", help="connect: walk the sign-on too")
    parser.add_argument("--timeout", type=float, default=2.0)
    args = parser.parse_args(argv)
    try:
        _, port = parse_address(args.address)
    except ValueError as e:
        parser.error(str(e))
    with Client(port, timeout=args.timeout) as client:
        try:
            if args.query == "rcon":
                if not args.rest:
                    parser.error("rcon needs a password and a command")
                text, _ = client.rcon(args.rest[0], " ".join(args.rest[1:]))
                sys.stdout.write(text)
                return 0
            if args.query == "connect":
                result = client.connect(args.rest[0] if args.rest else "player")
                print(result)
                if result.accepted and args.signon:
                    print("sent:", client.signon())
                    for message in client.messages:
                        print(message)
                    for error in client.errors:
                        print("error:", error)
                    client.disconnect()
                return 0 if result.accepted else 1
            reply = client.query(args.query, *[int(a) for a in args.rest])
        except ProtocolError as e:
            print("orvoclient: %s" % e, file=sys.stderr)
            return 1
        if reply is None:
            print("orvoclient: no answer within %gs" % args.timeout, file=sys.stderr)
            return 1
        print(reply)
        return 0


if __name__ == "__main__":
    sys.exit(main())
