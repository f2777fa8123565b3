// RDKit's bindings build their call wrappers from source text with `new Function`, which the window's
// security policy forbids (it allows WebAssembly, never eval). The two builders are replaced here, when the
// library is bundled, by closures that do the same work without compiling text.

// Same steps as the generated wrapper: wire `this` and the arguments, call, free what was wired, convert back.
const JS_INVOKER = `function createJsInvoker(argTypes,isClassMethodFunc,returns,isAsync){
var needsDestructorStack=usesDestructorStack(argTypes);var argsNeedStack=argsUseStackAlloc(argTypes);
var useStackFrame=argsNeedStack&&!isAsync&&!needsDestructorStack;if(argsNeedStack&&!useStackFrame){needsDestructorStack=true}
var argCount=argTypes.length-2;var freed=[];
if(!needsDestructorStack){for(var i=isClassMethodFunc?1:2;i<argTypes.length;++i){if(argTypes[i].destructorFunction!==null)freed.push(i===1?-1:i-2)}}
return function(humanName,throwBindingError,invoker,fn,runDestructors,fromRetWire,toClassParamWire,...rest){
var k=0,save=null,restore=null;if(useStackFrame){save=rest[k++];restore=rest[k++]}
var toWire=rest.slice(k,k+argCount);var dtors=rest.slice(k+argCount);
var wrapper=function(...args){
var destructors=needsDestructorStack?[]:null;var sp=useStackFrame?save():0;var thisWired;var wired=new Array(argCount);var rv;
try{if(isClassMethodFunc)thisWired=toClassParamWire(destructors,this);
for(var i=0;i<argCount;++i)wired[i]=toWire[i](destructors,args[i]);
rv=isClassMethodFunc?invoker(fn,thisWired,...wired):invoker(fn,...wired)}
finally{if(useStackFrame)restore(sp)}
if(needsDestructorStack)runDestructors(destructors);
else for(var j=0;j<freed.length;++j)dtors[j](freed[j]===-1?thisWired:wired[freed[j]]);
if(returns)return fromRetWire(rv)};
Object.defineProperty(wrapper,"length",{value:argCount});return wrapper}}`;

// Calls from the library into JavaScript values: a function, a method, a constructor or a cast.
const EMVAL_INVOKER = `var invokerFunction=(function(captures,argFromPtr,kind,isVoid){
return function(handle,methodName,destructorsRef,args){
var value;var read=function(){return argFromPtr.map(function(f,i){return f(args+i*GenericWireTypeSize)})};
switch(kind){case 0:{var f=captures.toValue(handle);value=f(...read());break}
case 2:{var C=captures.toValue(handle);value=new C(...read());break}
case 3:{var a=read();value=a[a.length-1];break}
case 1:{var o=captures.toValue(handle);var m=o[captures.getStringOrSymbol(methodName)];value=m.apply(o,read());break}}
if(!isVoid)return captures.emval_returnValue(captures.toReturnWire,destructorsRef,value)}})(captures,argFromPtr,kind,retType.isVoid);`;

const JS_INVOKER_START = "function createJsInvoker(argTypes,isClassMethodFunc,returns,isAsync){";
const JS_INVOKER_END = "return new Function(args1,invokerFnBody)}";
const EMVAL_CALL = "var invokerFunction=new Function(Object.keys(captures),functionBody)(...Object.values(captures));";

/** RDKit's module source with no `new Function`; null when the source is not the build this was written for. */
export function withoutEval(source: string): string | null {
  const start = source.indexOf(JS_INVOKER_START);
  const end = start < 0 ? -1 : source.indexOf(JS_INVOKER_END, start);
  const emval = source.indexOf(EMVAL_CALL);
  if (start < 0 || end < 0 || emval < 0 || emval < end) return null;
  const out =
    source.slice(0, start) + JS_INVOKER + source.slice(end + JS_INVOKER_END.length, emval) + EMVAL_INVOKER + source.slice(emval + EMVAL_CALL.length);
  return /new Function|\beval\(/.test(out) ? null : out;
}
