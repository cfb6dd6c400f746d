select E'it\'s -- no' as a, b as bb -- yes
from t
