// Compares PostgreSQL parse trees of SQL files, locations removed, with the real parser (libpg-query).
// Usage: node pg_parse_compare.js <manifest> <npm folder>. Each manifest line is a group of tab-separated files, the
// original first. psql meta-command lines (first character "\") are dropped and @extschema@ read as public, as psql
// and CREATE EXTENSION do, before parsing. Prints one line per difference, then "parsed N skipped M differences D".
'use strict';
const fs = require('fs');
const path = require('path');
const pg = require(path.join(process.argv[3], 'node_modules', 'libpg-query'));

// Byte offsets into the text, which formatting moves: every *location, stmt_len and the *list_start/*list_end of
// bracketed lists.
const kLocations = /(location|^stmt_len|list_start|list_end)$/;

function strip(v) {
  if (Array.isArray(v)) return v.map(strip);
  if (v === null || typeof v !== 'object') return v;
  const out = {};
  for (const k of Object.keys(v)) if (!kLocations.test(k)) out[k] = strip(v[k]);
  return out;
}

function statements(file) {
  const text = fs
    .readFileSync(file, 'utf8')
    .replace(/(^|[\r\n])\\[^\r\n]*/g, '$1')
    .replace(/@extschema(:[A-Za-z_0-9]+)?@/g, 'public');
  try {
    return (pg.parseSync(text).stmts || []).map((s) => JSON.stringify(strip(s)));
  } catch (e) {
    return null;
  }
}

(async () => {
  if (pg.loadModule) await pg.loadModule();
  let parsed = 0, skipped = 0, differences = 0;
  for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
    if (!line) continue;
    const [original, ...formatted] = line.split('\t');
    const want = statements(original);
    if (want === null) {
      ++skipped;
      continue;
    }
    ++parsed;
    for (const f of formatted) {
      const got = statements(f);
      if (got === null) {
        ++differences;
        console.log(`${f}: does not parse (${original} does)`);
        continue;
      }
      const n = Math.max(want.length, got.length);
      for (let k = 0; k < n; ++k)
        if (want[k] !== got[k]) {
          ++differences;
          console.log(`${f}: statement ${k + 1} of ${want.length} differs from ${original}`);
          console.log(`  was: ${(want[k] || '').slice(0, 300)}`);
          console.log(`  now: ${(got[k] || '').slice(0, 300)}`);
          break;
        }
    }
  }
  console.log(`parsed ${parsed} skipped ${skipped} differences ${differences}`);
})();
