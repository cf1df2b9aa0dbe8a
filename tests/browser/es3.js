'use strict';
// ECMAScript 3 check of the album page's script, as Internet Explorer 8 needs
// it: the syntax of ES3 with reserved words refused even as property names,
// no trailing commas, and none of the later library names.
const acorn = require('acorn');

// Names that IE8 lacks (ES5 and DOM additions, and console, which exists only
// while its developer tools are open).
const FORBIDDEN = new Set([
  'addEventListener', 'removeEventListener', 'querySelector', 'querySelectorAll',
  'getElementsByClassName', 'classList', 'textContent', 'JSON', 'forEach', 'map',
  'filter', 'reduce', 'reduceRight', 'some', 'every', 'lastIndexOf', 'isArray',
  'bind', 'trim', 'keys', 'create', 'defineProperty', 'defineProperties',
  'getPrototypeOf', 'freeze', 'seal', 'now', 'toISOString', 'Promise', 'Symbol',
  'Map', 'Set', 'WeakMap', 'localStorage', 'sessionStorage', 'dataset',
  'getComputedStyle', 'console', 'preventDefault', 'stopPropagation',
  'firstElementChild', 'lastElementChild', 'nextElementSibling', 'previousElementSibling',
  'childElementCount', 'scrollX', 'scrollY', 'pageXOffset', 'pageYOffset', 'innerWidth',
  'innerHeight', 'requestAnimationFrame',
]);

// String.prototype.indexOf is ES3; Array's is not. A receiver counts as a
// string when it is a string literal, String(...), or a + with a string in it.
function isStringExpr(n) {
  if (n.type === 'Literal') return typeof n.value === 'string';
  if (n.type === 'CallExpression') return n.callee.type === 'Identifier' && n.callee.name === 'String';
  if (n.type === 'BinaryExpression' && n.operator === '+') return isStringExpr(n.left) || isStringExpr(n.right);
  return false;
}

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const key of Object.keys(node)) {
    const v = node[key];
    if (Array.isArray(v)) v.forEach((c) => walk(c, visit));
    else if (v && typeof v.type === 'string') walk(v, visit);
  }
}

// Returns a list of problems; empty when the script is plain ES3.
function es3Problems(source) {
  let ast;
  try {
    ast = acorn.parse(source, { ecmaVersion: 3, allowReserved: 'never', sourceType: 'script' });
  } catch (e) {
    return ['not ECMAScript 3: ' + e.message];
  }
  const problems = [];
  walk(ast, (n) => {
    if (n.type === 'Identifier' && FORBIDDEN.has(n.name)) {
      problems.push(`uses ${n.name} (line ${lineOf(source, n.start)})`);
    }
    if (n.type === 'MemberExpression' && !n.computed && n.property.name === 'indexOf' && !isStringExpr(n.object)) {
      problems.push(`indexOf on what may be an array (line ${lineOf(source, n.start)})`);
    }
    if ((n.type === 'ArrayExpression' || n.type === 'ObjectExpression')) {
      const items = n.type === 'ArrayExpression' ? n.elements : n.properties;
      const last = items.length ? items[items.length - 1] : null;
      const tail = source.slice(last ? last.end : n.start + 1, n.end - 1);
      if (/,/.test(tail.replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, ''))) {
        problems.push(`trailing comma (line ${lineOf(source, n.start)})`);
      }
    }
    if (n.type === 'ArrayExpression' && n.elements.some((e) => e === null)) {
      problems.push(`array hole (line ${lineOf(source, n.start)})`);
    }
  });
  return problems;
}

function lineOf(source, offset) {
  return source.slice(0, offset).split('\n').length;
}

module.exports = { es3Problems };
