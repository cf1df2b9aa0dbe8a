'use strict';
// The style sheet check refuses each fault it names and passes sheets like
// the album's.
const { cssProblems } = require('./css_parses.js');

const good = [
  '',
  'a { color: #6b4f24; }\n',
  'body { font-family: "宋体", SimSun, serif; }\n.navt td.nitems { }\n',
  '#pic img { max-width: 960px; -ms-interpolation-mode: bicubic }\n',
  '/* a } in a comment */ a { content: "}"; background: url(x;y.png); }\n',
  'a:hover, #bar span.off { color: red;; }\n',
];
const bad = [
  ['a { color: red;\nb { color: blue; }\n', 'a { where none belongs'],
  ['a { color: red; }\n}\n', 'a } without its rule'],
  ['a { color red; }\n', 'not a declaration'],
  ['a { color: ; }\n', 'without a value'],
  ['a { color: red; }\nb', 'text after the last rule'],
  ['a { color: red; ', 'never closes'],
  ['{ color: red; }\n', 'without a selector'],
  ['a, { color: red; }\n', 'empty selector'],
  ['@media print { a { color: red; } }\n', 'an at-rule'],
  ['a { font-family: "宋体; }\n', 'a string that never closes'],
  ['a { color: red; } /* open\n', 'a comment that never closes'],
  ['a { background: url(x.png; }\n', 'a } where none belongs'],
  ['a { width: calc(1px)); }\n', 'unmatched )'],
];

let failed = 0;
for (const sheet of good) {
  const p = cssProblems(sheet);
  if (p.length) {
    console.error(`refused a good sheet ${JSON.stringify(sheet)}: ${p.join('; ')}`);
    ++failed;
  }
}
for (const [sheet, want] of bad) {
  const p = cssProblems(sheet);
  if (p.length !== 1 || !p[0].includes(want)) {
    console.error(`${JSON.stringify(sheet)}: want one problem with "${want}", got ${JSON.stringify(p)}`);
    ++failed;
  }
}
console.log(`${good.length + bad.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
