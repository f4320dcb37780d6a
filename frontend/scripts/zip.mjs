// A small deterministic ZIP writer: entries in the order given (the caller sorts them), one
// fixed date for every entry, no extra fields, and either stored or Deflate-compressed data.
import { deflateRawSync } from "node:zlib";

// 1980-01-01 00:00:00, the first date a ZIP entry can carry.
const DOS_TIME = 0;
const DOS_DATE = (0 << 9) | (1 << 5) | 1;

// CRC-32 of ZIP (reflected polynomial 0xEDB88320), table-driven; Node's zlib has it only from 20.15.
const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

export function crc32(data) {
  let crc = 0xffffffff;
  for (const byte of data) crc = CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

function u16(value) {
  const buffer = Buffer.alloc(2);
  buffer.writeUInt16LE(value);
  return buffer;
}

function u32(value) {
  const buffer = Buffer.alloc(4);
  buffer.writeUInt32LE(value >>> 0);
  return buffer;
}

// entries: [{ name, data: Buffer, store: boolean }]. Returns { archive, layout } where layout
// gives, per entry, the offset and size of its data inside the archive.
export function writeZip(entries) {
  const parts = [];
  const central = [];
  const layout = [];
  let offset = 0;
  for (const entry of entries) {
    const name = Buffer.from(entry.name, "utf8");
    const crc = crc32(entry.data);
    let method = 0;
    let payload = entry.data;
    if (!entry.store) {
      const deflated = deflateRawSync(entry.data, { level: 9 });
      if (deflated.length < entry.data.length) {
        method = 8;
        payload = deflated;
      }
    }
    const flags = 0x0800; // names are UTF-8
    const local = Buffer.concat([
      u32(0x04034b50), u16(20), u16(flags), u16(method), u16(DOS_TIME), u16(DOS_DATE),
      u32(crc), u32(payload.length), u32(entry.data.length), u16(name.length), u16(0), name,
    ]);
    layout.push({ name: entry.name, offset: offset + local.length, size: payload.length, stored: method === 0 });
    central.push(Buffer.concat([
      u32(0x02014b50), u16(0x0314), u16(20), u16(flags), u16(method), u16(DOS_TIME), u16(DOS_DATE),
      u32(crc), u32(payload.length), u32(entry.data.length), u16(name.length), u16(0), u16(0), u16(0), u16(0),
      u32(0o100644 << 16), u32(offset), name,
    ]));
    parts.push(local, payload);
    offset += local.length + payload.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.concat([
    u32(0x06054b50), u16(0), u16(0), u16(entries.length), u16(entries.length),
    u32(directory.length), u32(offset), u16(0),
  ]);
  return { archive: Buffer.concat([...parts, directory, end]), layout };
}
