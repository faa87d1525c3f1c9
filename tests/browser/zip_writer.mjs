// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The tests' ZIP writer and reader, for Node (Node's zlib deflates and
// inflates): an archive is built member by member in code, every field
// of its headers at hand, so that a fixture can be damaged exactly where
// a test says (a CRC, a size, the central directory, the end).
import { crc32 as zlibCrc32, deflateRawSync, inflateRawSync } from "node:zlib";

// CRC-32 as ZIP has it (Node's zlib.crc32 where there is one).
const TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
export function crc32(bytes) {
  if (zlibCrc32) return zlibCrc32(bytes) >>> 0;
  let c = 0xffffffff;
  for (const b of bytes) c = TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An MS-DOS time and date of a Date (local time, 2-second steps).
export function dosTime(date) {
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((date.getFullYear() - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// An extended-timestamp extra field (0x5455) with the modification time.
export function unixTimeField(date) {
  const b = Buffer.alloc(9);
  b.writeUInt16LE(0x5455, 0);
  b.writeUInt16LE(5, 2);
  b.writeUInt8(1, 4);
  b.writeUInt32LE(Math.floor(date.getTime() / 1000), 5);
  return b;
}

// An archive of members, in order. A member: { name, data, method (8
// deflate, the default, or 0 stored), level (9 by default), date,
// deflated (its data already deflated, raw, as it goes in the archive),
// extra (local and central, unless centralExtra is given), centralExtra,
// comment, attrs (external attributes), madeBy (version made by), flags }
// and, to damage it, crc, size, compressedSize (the central record's and
// the local header's values), localSize, localCrc, localMethod or
// localName (the local header's alone), or sameAs (the index of an
// earlier member whose local header and data this member's central
// record points at: it has none of its own), or packed, its compressed
// bytes as they are (with size and crc given). Options: comment of the
// archive; zip64, a ZIP64 end record (with 0xFFFF in the end record's
// counts), which more than 65535 members also get. Gives a Buffer.
export function zipOf(members, { comment = "", zip64 = members.length > 0xffff } = {}) {
  const locals = [];
  const centrals = [];
  const offsets = [];
  let offset = 0;
  for (const m of members) {
    const data = Buffer.from(m.data || []);
    const method = m.method ?? 8;
    const given = m.packed || m.deflated;
    const packed = given ? Buffer.from(given) : method === 8 ? deflateRawSync(data, { level: m.level ?? 9 }) : data;
    const name = Buffer.from(m.name, "utf8");
    const localName = m.localName === undefined ? name : Buffer.from(m.localName, "utf8");
    const extra = Buffer.from(m.extra || []);
    const centralExtra = Buffer.from(m.centralExtra || m.extra || []);
    const memberComment = Buffer.from(m.comment || "", "utf8");
    const { time, date } = dosTime(m.date || new Date(2024, 4, 1, 12, 0, 0));
    const crc = (m.crc ?? crc32(data)) >>> 0;
    const size = m.size ?? data.length;
    const compressedSize = m.compressedSize ?? packed.length;
    const flags = (m.flags ?? 0) | (/[^\x00-\x7f]/.test(m.name) ? 0x800 : 0);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(method === 8 ? 20 : 10, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(m.localMethod ?? method, 8);
    local.writeUInt16LE(time, 10);
    local.writeUInt16LE(date, 12);
    local.writeUInt32LE((m.localCrc ?? crc) >>> 0, 14);
    local.writeUInt32LE(compressedSize, 18);
    local.writeUInt32LE(m.localSize ?? size, 22);
    local.writeUInt16LE(localName.length, 26);
    local.writeUInt16LE(extra.length, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(m.madeBy ?? 0x031e, 4);
    central.writeUInt16LE(method === 8 ? 20 : 10, 6);
    central.writeUInt16LE(flags, 8);
    central.writeUInt16LE(method, 10);
    central.writeUInt16LE(time, 12);
    central.writeUInt16LE(date, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(compressedSize, 20);
    central.writeUInt32LE(size, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt16LE(centralExtra.length, 30);
    central.writeUInt16LE(memberComment.length, 32);
    central.writeUInt16LE(0, 34);
    central.writeUInt16LE(0, 36);
    central.writeUInt32LE((m.attrs ?? 0o100644 * 0x10000) >>> 0, 38);
    const at = m.sameAs === undefined ? offset : offsets[m.sameAs];
    offsets.push(at);
    central.writeUInt32LE(at, 42);
    centrals.push(Buffer.concat([central, name, centralExtra, memberComment]));
    if (m.sameAs !== undefined) continue;
    const localBytes = Buffer.concat([local, localName, extra, packed]);
    locals.push(localBytes);
    offset += localBytes.length;
  }
  const directory = Buffer.concat(centrals);
  const archiveComment = Buffer.from(comment, "utf8");
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(zip64 ? 0xffff : members.length, 8);
  end.writeUInt16LE(zip64 ? 0xffff : members.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  end.writeUInt16LE(archiveComment.length, 20);
  if (!zip64) return Buffer.concat([...locals, directory, end, archiveComment]);
  // The ZIP64 end record and its locator, between the directory and the
  // end record.
  const end64 = Buffer.alloc(56);
  end64.writeUInt32LE(0x06064b50, 0);
  end64.writeBigUInt64LE(44n, 4);
  end64.writeUInt16LE(45, 12);
  end64.writeUInt16LE(45, 14);
  end64.writeBigUInt64LE(BigInt(members.length), 24);
  end64.writeBigUInt64LE(BigInt(members.length), 32);
  end64.writeBigUInt64LE(BigInt(directory.length), 40);
  end64.writeBigUInt64LE(BigInt(offset), 48);
  const locator = Buffer.alloc(20);
  locator.writeUInt32LE(0x07064b50, 0);
  locator.writeBigUInt64LE(BigInt(offset + directory.length), 8);
  locator.writeUInt32LE(1, 16);
  return Buffer.concat([...locals, directory, end64, locator, end, archiveComment]);
}

// The members of an archive as it lies on disk, read from its central
// directory: for each, its central record (the bytes, the offset of its
// local header zeroed), its local header, its compressed data, its fields
// and its content (inflated by Node's zlib). Also the archive's end
// record and where its central directory starts.
export function readZip(bytes) {
  const b = Buffer.from(bytes);
  let end = b.length - 22;
  while (end >= 0 && b.readUInt32LE(end) !== 0x06054b50) end--;
  if (end < 0) throw new Error("no end of central directory");
  let count = b.readUInt16LE(end + 10);
  let directoryStart = b.readUInt32LE(end + 16);
  if (count === 0xffff && end >= 20 && b.readUInt32LE(end - 20) === 0x07064b50) {
    const at = Number(b.readBigUInt64LE(end - 12));
    count = Number(b.readBigUInt64LE(at + 32));
    directoryStart = Number(b.readBigUInt64LE(at + 48));
  }
  const members = [];
  let p = directoryStart;
  for (let i = 0; i < count; i++) {
    if (b.readUInt32LE(p) !== 0x02014b50) throw new Error(`no central record at ${p}`);
    const nameLength = b.readUInt16LE(p + 28);
    const extraLength = b.readUInt16LE(p + 30);
    const commentLength = b.readUInt16LE(p + 32);
    const recordLength = 46 + nameLength + extraLength + commentLength;
    const at = b.readUInt32LE(p + 42);
    const central = Buffer.from(b.subarray(p, p + recordLength));
    central.writeUInt32LE(0, 42);
    const fields = {
      name: b.subarray(p + 46, p + 46 + nameLength).toString("utf8"),
      madeBy: b.readUInt16LE(p + 4),
      flags: b.readUInt16LE(p + 8),
      method: b.readUInt16LE(p + 10),
      time: b.readUInt16LE(p + 12),
      date: b.readUInt16LE(p + 14),
      crc: b.readUInt32LE(p + 16),
      compressedSize: b.readUInt32LE(p + 20),
      size: b.readUInt32LE(p + 24),
      extra: Buffer.from(b.subarray(p + 46 + nameLength, p + 46 + nameLength + extraLength)),
      comment: b.subarray(p + 46 + nameLength + extraLength, p + recordLength).toString("utf8"),
      attrs: b.readUInt32LE(p + 38),
      offset: at,
    };
    if (b.readUInt32LE(at) !== 0x04034b50) throw new Error(`no local header at ${at}`);
    const localLength = 30 + b.readUInt16LE(at + 26) + b.readUInt16LE(at + 28);
    const local = Buffer.from(b.subarray(at, at + localLength));
    const data = Buffer.from(b.subarray(at + localLength, at + localLength + fields.compressedSize));
    const content = fields.method === 8 ? inflateRawSync(data) : fields.method === 0 ? data : null;
    members.push({ ...fields, central, local, data, content });
    p += recordLength;
  }
  return { members, directoryStart, end: Buffer.from(b.subarray(end)) };
}
