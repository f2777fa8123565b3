# Writes pdf_kestrel/fonts/base_encoding_tables.inc.
# Usage: gen_base_encodings.py GS_INIT_DIR AGL_DIR > base_encoding_tables.inc
# GS_INIT_DIR is Ghostscript's Resource/Init folder (Debian package libgs10-common), which
# holds the standard encodings as glyph-name vectors; AGL_DIR is this library's data/ folder.
# WinAnsi is built from Windows-1252 with the PDF table's choices (bullet for the undefined
# codes and 0x7F, space at 0xA0, hyphen at 0xAD); MacRoman gets the 15 Mac OS Roman codes
# the PDF table leaves out; ZapfDingbats gets 0x80-0x8D (U+2768-U+2775).
import sys
D=sys.argv[1].rstrip('/')+'/'
AGL=sys.argv[2].rstrip('/')+'/'
def parse(fn, envs):
    txt=open(D+fn,encoding='latin-1').read()
    txt='\n'.join(l.split('%')[0] for l in txt.splitlines())
    toks=txt.split()
    i=toks.index(next(t for t in toks if t.endswith('Encoding') and t.startswith('/')))
    out=[]
    i+=1
    while i<len(toks):
        t=toks[i]
        if t in envs and i+4<len(toks) and toks[i+3]=='getinterval':
            a=int(toks[i+1]); n=int(toks[i+2]); out+=envs[t][a:a+n]; i+=6; continue
        if t.startswith('/'): out.append(t[1:]); i+=1; continue
        if t in ('packedarray','readonly','def') or len(out)>=256: break
        i+=1
    assert len(out)==256,(fn,len(out))
    return out
envs={}
envs['StandardEncoding']=parse('gs_std_e.ps',envs)
envs['ISOLatin1Encoding']=parse('gs_il1_e.ps',envs)
mex=parse('gs_mex_e.ps',envs); sym=parse('gs_sym_e.ps',envs); dbt=parse('gs_dbt_e.ps',envs); mro=parse('gs_mro_e.ps',envs)
agl={}
for l in open(AGL+'glyphlist.txt'):
    if l.startswith('#'): continue
    n,c=l.strip().split(';'); cs=c.split()
    if len(cs)==1: agl[n]=int(cs[0],16)
for l in open(AGL+'zapfdingbats.txt'):
    if l.startswith('#'): continue
    n,c=l.strip().split(';'); agl.setdefault(n,int(c,16))
def cps(names):
    r=[]
    for n in names:
        if n=='.notdef': r.append(-1)
        else: r.append(agl[n])
    return r
std=cps(envs['StandardEncoding'])
mexc=cps(mex); symc=cps(sym); dbtc=cps(dbt); mroc=cps(mro)
extra={0xAD:0x2260,0xB0:0x221E,0xB2:0x2264,0xB3:0x2265,0xB6:0x2202,0xB7:0x2211,0xB8:0x220F,0xB9:0x03C0,0xBA:0x222B,0xBD:0x2126,0xC3:0x221A,0xC5:0x2248,0xC6:0x2206,0xD7:0x25CA,0xF0:0xF8FF}
for k,v in extra.items():
    if mroc[k]!=-1: print('mro has',hex(k),hex(mroc[k]),mro[k],file=sys.stderr)
    mroc[k]=v
# MacRoman 0xCA is also space in the PDF table.
win=[-1]*256
for c in range(0x20,0x7f): win[c]=c
for c in range(0x80,0x100):
    try: win[c]=ord(bytes([c]).decode('cp1252'))
    except: win[c]=0x2022
for c in (0x7F,): win[c]=0x2022
win[0xA0]=0x20; win[0xAD]=0x2D
for c in range(0x80,0x8E): dbtc[c]=0x2768+c-0x80
for name,t in [('std',std),('win',win),('mro',mroc),('mex',mexc),('sym',symc),('dbt',dbtc)]:
    print(name,sum(1 for x in t if x>=0),file=sys.stderr)
def emit(name,t):
    s='constexpr std::int32_t %s[256] = {\n'%name
    for r in range(0,256,8):
        s+='    '+', '.join('%d'%x if x<0 else '0x%04X'%x for x in t[r:r+8])+',\n'
    return s+'};\n'
print('// Generated: code point of each code of the base encodings, -1 where the encoding has no glyph.')
print('// Glyph names were resolved through the Adobe Glyph List (ITC Zapf Dingbats list for ZapfDingbats).')
for n,t in [('kStandard',std),('kWinAnsi',win),('kMacRoman',mroc),('kMacExpert',mexc),('kSymbol',symc),('kZapfDingbats',dbtc)]:
    print(emit(n,t))
