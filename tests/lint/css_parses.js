'use strict';
// node css_parses.js FILE...: fails, naming the file, line and fault, unless
// each file is a plain style sheet of the kind the album's pages carry: only
// rules "selectors { name: value; ... }", no at-rules, no nesting, every
// string, comment and bracket closed. A browser drops a rule it cannot read
// without a word, so a lost brace or colon shows only as a page gone wrong.
const fs = require('fs');

function lineOf(text, at) {
  return text.slice(0, at).split('\n').length;
}

// The faults of one style sheet; none when it parses.
function cssProblems(text) {
  const problems = [];
  let i = 0;
  const fail = (at, what) => {
    problems.push(`line ${lineOf(text, at)}: ${what}`);
    i = text.length;
  };
  // Reads up to one of the stop characters outside strings, comments and
  // brackets; returns the text read, without comments.
  const readUntil = (stops) => {
    let out = '';
    const open = [];
    while (i < text.length) {
      const c = text[i];
      if (c === '/' && text[i + 1] === '*') {
        const end = text.indexOf('*/', i + 2);
        if (end < 0) return fail(i, 'a comment that never closes'), null;
        i = end + 2;
        out += ' ';
        continue;
      }
      if (c === '"' || c === "'") {
        let j = i + 1;
        while (j < text.length && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
        if (text[j] !== c) return fail(i, 'a string that never closes'), null;
        out += text.slice(i, j + 1);
        i = j + 1;
        continue;
      }
      if (open.length === 0 && stops.includes(c)) return out;
      if (c === '(' || c === '[') open.push(c === '(' ? ')' : ']');
      else if (c === ')' || c === ']') {
        if (open.pop() !== c) return fail(i, `an unmatched ${c}`), null;
      } else if (c === '{' || c === '}') {
        return fail(i, `a ${c} where none belongs`), null;
      }
      out += c;
      ++i;
    }
    return out;
  };
  while (i < text.length) {
    const start = i;
    const selectors = readUntil('{}');
    if (selectors === null) break;
    if (i >= text.length) {
      if (selectors.trim() !== '') fail(start, 'text after the last rule');
      break;
    }
    if (text[i] === '}') {
      fail(i, 'a } without its rule');
      break;
    }
    if (selectors.trim() === '') fail(start, 'a rule without a selector');
    else if (selectors.trim().startsWith('@')) fail(start, 'an at-rule');
    else if (selectors.split(',').some((s) => s.trim() === '')) fail(start, 'an empty selector in a list');
    if (problems.length) break;
    ++i;  // the {
    for (;;) {
      const declStart = i;
      const decl = readUntil(';}');
      if (decl === null || problems.length) break;
      if (i >= text.length) {
        fail(start, 'a rule that never closes');
        break;
      }
      if (decl.trim() !== '') {
        const m = /^\s*(-?[a-z][a-z-]*)\s*:([\s\S]*)$/.exec(decl);
        if (!m) fail(declStart, `not a declaration: ${decl.trim()}`);
        else if (m[2].trim() === '') fail(declStart, `a declaration without a value: ${m[1]}`);
      }
      if (i >= text.length) break;
      if (text[i++] === '}') break;
    }
  }
  return problems;
}

module.exports = { cssProblems };

if (require.main === module) {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node css_parses.js FILE...');
    process.exit(2);
  }
  let failed = false;
  for (const file of files) {
    for (const p of cssProblems(fs.readFileSync(file, 'utf8'))) {
      console.error(`${file}: ${p}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
}
